#pragma once
// The editor's page controller: which page fills the page area, the editor's named
// commands (a node "KE_Controller" whose attributes are its actions), and the editor
// state (the action that chose the page and every page's saved state).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include "family/gui/EditorActions.h"
#include "family/gui/Page.h"
#include "framework/Node.h"

class QThread;

namespace zelPlugin {
class IDSPInterface;
}
class CKestrinePlugin;

class CKestrineController : public AssignmentCommands, public zel::Node {
    Q_OBJECT
public:
    static constexpr const char* kDefaultPageKey = "_defaultpage_";
    static constexpr const char* kMissingContentPage = "MissingContentPage";

    CKestrineController(zel::INode* dspNode, CKestrinePlugin* plugin, zelPlugin::IDSPInterface* routerDsp,
                        InstanceAssignments* assignments, bool assignmentActions);
    ~CKestrineController() override;

    virtual bool restoreState(QDataStream& stream, bool isPreset);
    // Writes the editor state; writes nothing without a current page. Answers false.
    virtual bool saveState(QDataStream& stream);
    virtual void registerAction(const QString& key, Action* action);
    virtual void triggerAction(const QString& key);

    zel::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    void setPendingPage(const QString& key);
    Page* switchPageForAction(Action* action, const QString& pageName);
    Page* showPage(const QString& pageName);
    void savePageState();
    void showInfoText(const QString& text);

    Page* currentPage() const { return currentPage_; }
    const QString& currentPageName() const { return currentPageName_; }
    const QString& currentActionKey() const { return currentActionKey_; }
    const QString& defaultPageKey() const { return defaultPageKey_; }
    void setDefaultPageKey(const QString& key) { defaultPageKey_ = key; }
    QWidget* pageFrame() const { return pageFrame_; }
    void setPageFrame(QWidget* frame) { pageFrame_ = frame; }
    QWidget* footer() const { return footer_; }
    void setFooter(QWidget* footer) { footer_ = footer; }
    const QMap<QString, QByteArray>& pageStates() const { return pageStates_; }
    Action* action(const QString& key) const { return actions_.value(key); }
    CKestrinePlugin* plugin() const { return plugin_; }
    zelPlugin::IDSPInterface* routerDsp() const { return routerDsp_; }

signals:
    void pageCreated();
    void pageAboutToBeDestroyed();

public slots:
    void onDelayTimer();

private:
    CKestrinePlugin* plugin_;
    zelPlugin::IDSPInterface* routerDsp_;
    // The page frame owns its children too: a frame gone first takes the page with it.
    QPointer<Page> currentPage_;
    QString currentPageName_;
    QString currentActionKey_;
    QString defaultPageKey_;
    QString pendingActionKey_;
    QWidget* pageFrame_ = nullptr;
    QWidget* footer_ = nullptr;
    QMap<QString, QByteArray> pageStates_;
    QMap<QString, Action*> actions_;
    // Blurs started for full-screen pages; each deletes itself once done.
    QList<QPointer<QThread>> blurThreads_;
};

// Shows its page; a second trigger goes back to the page of the action that was current
// before it and emits pageClosed.
class TogglePageAction : public Action {
    Q_OBJECT
public:
    TogglePageAction(CKestrineController* controller, const QString& pageName)
        : controller_(controller), pageName_(pageName) {}
    virtual void setReturnKey(const QString& key) { returnKey_ = key; }
    const QString& returnKey() const { return returnKey_; }
signals:
    void pageClosed();
public slots:
    bool trigger() override;
private:
    CKestrineController* controller_;
    QString pageName_;
    QString returnKey_;
};

class CreatePageAction : public Action {
    Q_OBJECT
public:
    CreatePageAction(CKestrineController* controller, const QString& pageName)
        : controller_(controller), pageName_(pageName) {}
public slots:
    bool trigger() override;
private:
    CKestrineController* controller_;
    QString pageName_;
};

class DefaultPageAction : public Action {
    Q_OBJECT
public:
    explicit DefaultPageAction(CKestrineController* controller) : controller_(controller) {}
public slots:
    bool trigger() override;
private:
    CKestrineController* controller_;
};
