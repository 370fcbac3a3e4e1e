#pragma once
// The file dialogs the editor opens, behind one replaceable service so that tests (and
// hosts without a desktop) answer them without a person. The default service uses Qt's
// file dialogs.
#include <QString>

class QWidget;

class DialogService {
public:
    virtual ~DialogService();
    // The chosen file, or an empty text when the user cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);

    // The service in use; never null.
    static DialogService* current();
    // Puts a service in place (borrowed); null restores the default one.
    static void install(DialogService* service);
};
