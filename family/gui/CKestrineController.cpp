#include "family/gui/CKestrineController.h"

#include <QPainter>
#include <QTimer>

#include "family/gui/BlurredBackground.h"
#include "family/gui/MultiPurposeDisplay.h"
#include "family/gui/SetControllerInterface.h"
#include "family/plugin/QDataStreamQt43.h"

CKestrineController::CKestrineController(zel::INode* dspNode, CKestrinePlugin* plugin,
                                         zelPlugin::IDSPInterface* routerDsp, InstanceAssignments* assignments,
                                         bool assignmentActions)
    : AssignmentCommands(assignments, assignmentActions), zel::Node(dspNode), plugin_(plugin), routerDsp_(routerDsp)
{
    // The controller's own registration: a derived controller (the MIDI-learn menu) is not
    // built yet, and its registerAction never sees these.
    CKestrineController::registerAction("ShowVersion", new ShowVersionAction(this));
    CKestrineController::registerAction("ShowMissingContentPage", new CreatePageAction(this, kMissingContentPage));
    CKestrineController::registerAction("ShowDefaultPage", new DefaultPageAction(this));
    if (assignmentActions) {
        CKestrineController::registerAction("LoadAssignments", new LoadAssignmentsAction(this));
        CKestrineController::registerAction("SaveAssignments", new SaveAssignmentsAction(this));
        CKestrineController::registerAction("ResetAssignments", new ResetAssignmentsAction(this));
    }
}

CKestrineController::~CKestrineController()
{
    // A blur still running paints with the help of the application, which the last
    // editor to go may take with it: every blur this editor started ends first.
    // A finished blur thread has asked for its deletion at the next turn of the event loop;
    // it goes now instead (a Qt host's loop may run it after the library is gone).
    for (const QPointer<QThread>& blur : qAsConst(blurThreads_))
        if (blur) {
            blur->wait();
            delete blur.data();
        }
    showPage(QString());
    footer_ = nullptr;
    qDeleteAll(actions_);
    actions_.clear();
}

void CKestrineController::registerAction(const QString& key, Action* action)
{
    actions_.insert(key, action);
}

void CKestrineController::triggerAction(const QString& key)
{
    const QString k = key == QLatin1String(kDefaultPageKey) ? defaultPageKey_ : key;
    if (Action* a = actions_.value(k))
        a->trigger();
}

zel::INode::IAttribute* CKestrineController::getAttribute(const std::string& name)
{
    return actions_.value(QString::fromStdString(name));
}

bool CKestrineController::hasAttribute(const std::string& name)
{
    return actions_.contains(QString::fromStdString(name));
}

void CKestrineController::setPendingPage(const QString& key)
{
    pendingActionKey_ = key;
    QTimer::singleShot(0, this, &CKestrineController::onDelayTimer);
}

void CKestrineController::onDelayTimer()
{
    triggerAction(pendingActionKey_);
}

Page* CKestrineController::switchPageForAction(Action* action, const QString& pageName)
{
    for (auto it = actions_.constBegin(); it != actions_.constEnd(); ++it) {
        if (it.value() == action) {
            currentActionKey_ = it.key();
            return showPage(pageName);
        }
    }
    return nullptr;
}

Page* CKestrineController::showPage(const QString& pageName)
{
    if (MultiPurposeDisplay* d = infoDisplay())
        d->setDisplayEnabled(false);
    if (pageFrame_) {
        QImage sharp;
        if (!pageName.isEmpty() && currentPage_) {
            sharp = QImage(pageFrame_->size(), QImage::Format_ARGB32_Premultiplied);
            sharp.fill(Qt::transparent);
            QPainter painter(&sharp);
            pageFrame_->render(&painter, QPoint(0, 0), QRegion(),
                               QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        if (currentPage_) {
            savePageState();
            emit pageAboutToBeDestroyed();
            delete currentPage_;
            currentPage_ = nullptr;
        }
        if (!pageName.isEmpty()) {
            currentPage_ = createPage(pageName.toUtf8().toStdString(), pageFrame_);
            if (auto* full = qobject_cast<FullScreenPage*>(currentPage_)) {
                auto* blur = new Zel::BlurThread(sharp.copy());
                connect(blur, SIGNAL(imageGenerated(QImage)), full, SLOT(setBackground(QImage)));
                full->setUnalteredBackground(sharp.copy());
                blurThreads_.removeAll(nullptr);
                blurThreads_.append(blur);
                blur->start(QThread::InheritPriority);
                full->setGeometry(0, 0, pageFrame_->width(), pageFrame_->height());
            }
            if (auto* wantsController = dynamic_cast<SetControllerInterface*>(currentPage_.data()))
                wantsController->setController(this);
            if (currentPage_)
                currentPage_->show();
            currentPageName_ = pageName;
        }
    }
    if (currentPage_ && pageStates_.contains(currentPageName_)) {
        QDataStreamQt43 in(pageStates_.value(currentPageName_));
        currentPage_->restoreState(in);
    }
    emit pageCreated();
    if (MultiPurposeDisplay* d = infoDisplay(); d && !pageName.isEmpty())
        d->setDisplayEnabled(true);
    return currentPage_;
}

void CKestrineController::savePageState()
{
    if (!currentPage_)
        return;
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        currentPage_->saveState(out);
    }
    pageStates_.insert(currentPageName_, bytes);
}

void CKestrineController::showInfoText(const QString& text)
{
    if (MultiPurposeDisplay* d = infoDisplay())
        d->showText(text);
}

bool CKestrineController::saveState(QDataStream& stream)
{
    if (!currentPage_)
        return false;
    stream << currentActionKey_;
    savePageState();
    stream << static_cast<quint32>(pageStates_.size());
    for (auto it = pageStates_.constEnd(); it != pageStates_.constBegin();) {
        --it;
        stream << it.key() << it.value();
    }
    return false;
}

bool CKestrineController::restoreState(QDataStream& stream, bool isPreset)
{
    QString key;
    stream >> key;
    if (!isPreset && currentPageName_ != QLatin1String(kMissingContentPage))
        triggerAction(key);
    pageStates_.clear();
    quint32 count = 0;
    stream >> count;
    QMap<QString, QByteArray> read;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString name;
        QByteArray state;
        stream >> name >> state;
        if (stream.status() != QDataStream::Ok)
            break;
        read.insert(name, state);
    }
    if (stream.status() == QDataStream::Ok)
        pageStates_ = read;
    return true;
}

bool TogglePageAction::trigger()
{
    emit triggerStart();
    if (controller_->currentPageName() == pageName_) {
        controller_->triggerAction(returnKey_);
        emit pageClosed();
    } else {
        if (!controller_->currentActionKey().isEmpty())
            setReturnKey(controller_->currentActionKey());
        controller_->switchPageForAction(this, pageName_);
    }
    emit triggerEnd();
    return true;
}

bool CreatePageAction::trigger()
{
    emit triggerStart();
    controller_->switchPageForAction(this, pageName_);
    emit triggerEnd();
    return true;
}

bool DefaultPageAction::trigger()
{
    emit triggerStart();
    controller_->triggerAction(QString::fromLatin1(CKestrineController::kDefaultPageKey));
    emit triggerEnd();
    return true;
}
