#pragma once
// Editor pages and the process-wide table of page factories (page class name -> factory).
#include <QDataStream>
#include <QImage>

#include <functional>
#include <string>

#include "zoDODI/zqQtGUI/zqFrame.h"

class Page : public zqFrame {
    Q_OBJECT
public:
    explicit Page(QWidget* parent = nullptr) : zqFrame(parent) {}
    // A page's own state inside the editor state; the base reads and writes nothing.
    virtual bool restoreState(QDataStream& stream);
    virtual bool saveState(QDataStream& stream);
};

// A page over the whole page area, shown over a blurred picture of what was on screen.
class FullScreenPage : public Page {
    Q_OBJECT
public:
    explicit FullScreenPage(QWidget* parent = nullptr) : Page(parent) {}
public slots:
    // The processed (blurred) picture, delivered queued from the blur thread.
    virtual void setBackground(QImage image);
    // The sharp picture, handed over at once.
    virtual void setUnalteredBackground(QImage image);
};

using PageFactory = std::function<Page*(QWidget* parent)>;

// Factories by class name; safe to reach first from several threads.
void pageFactoryRegistry();
void registerPageFactory(const std::string& className, PageFactory factory);
void unregisterPageFactory(const std::string& className);
// A new page of that class, or null when none is registered under the exact name.
Page* createPage(const std::string& className, QWidget* parent);

// Registers a page class for the life of the object (a static one per page class).
class PageRegistration {
public:
    PageRegistration(const char* className, PageFactory factory);
    ~PageRegistration();
private:
    std::string className_;
};
