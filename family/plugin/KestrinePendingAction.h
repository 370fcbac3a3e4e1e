#pragma once
// Work the plug-in object queues for its idle call on the UI thread (at most one per
// call): a warning for the user, for instance, raised while state was restored on some
// other thread.
#include <QString>

class KestrinePendingAction {
public:
    virtual ~KestrinePendingAction();
    // Runs the action; false when it could not run.
    virtual bool trigger() = 0;
};

// Shows a non-modal warning with a title and a text, kept above other windows, deleted
// when closed and placed by alertTopLeftOn on its screen. Without a widget application (no
// display) the warning goes to the debug output instead.
class KestrineAlertAction : public KestrinePendingAction {
public:
    KestrineAlertAction(const QString& title, const QString& text);
    bool trigger() override;

    const QString& title() const { return title_; }
    const QString& text() const { return text_; }

private:
    QString title_;
    QString text_;
};
