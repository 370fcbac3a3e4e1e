#pragma once
// The editor's main page: every sound control of the instrument on one surface. The page
// holds no logic beyond building itself; every control binds itself by its "target".
#include "family/gui/Page.h"
#include "product/editor/Ui_PlayPage.h"

class PlayPage : public Page {
public:
    // The prefix of the section labels' pre-rendered images.
    static constexpr const char* kLabelImagePrefix = ":/png/prerendered_qlabel/prerendered_";

    explicit PlayPage(QWidget* parent = nullptr);
    ~PlayPage() override;

    const Ui_PlayPage& form() const { return ui; }

private:
    Ui_PlayPage ui;
};
