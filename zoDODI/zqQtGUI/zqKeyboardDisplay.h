#pragma once
// The kit's piano keyboard. It draws a range of MIDI keys from key images (slot 1 white
// key up, 2 black up, 3 white down, 4 black down, 5 the shadow a black key casts, 6 the
// side shadow of a pressed white key, 7 and 8 background), shows held keys, and turns
// presses into noteOn / noteOff with a velocity from how far down the key was hit; in
// glissando mode a drag plays the keys passed over. It sends no MIDI itself: the
// editor's keyboard controller connects the signals and marks the keys the DSP holds.
#include <QColor>
#include <QRect>
#include <QWidget>

#include <vector>

#include "zoDODI/zqQtGUI/ChildPainter.h"
#include "zoDODI/zqQtGUI/zqInterfaces.h"
#include "zoDODI/zqQtGUI/zqPressWatch.h"

class zqKeyboardDisplay : public zqPainted<QWidget>, public zqPressHolder {
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(QString renderData READ renderData1 WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ renderData2 WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ renderData3 WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ renderData4 WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ renderData5 WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ renderData6 WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ renderData7 WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ renderData8 WRITE setRender8DataString)
    Q_PROPERTY(int lowKey READ getLowKey WRITE setLowKey)
    Q_PROPERTY(int highKey READ getHighKey WRITE setHighKey)
    Q_PROPERTY(int selectedKey READ getSelectedKey WRITE setSelectedKey)
    Q_PROPERTY(int curKeyswitch READ getCurKeyswitch WRITE setCurKeyswitch)
    Q_PROPERTY(int octaveNoLayer READ getOctaveNoLayer WRITE setOctaveNoLayer)
    Q_PROPERTY(int lowestKey READ getLowestKey WRITE setLowestKey)
    Q_PROPERTY(int highestKey READ getHighestKey WRITE setHighestKey)
    Q_PROPERTY(int activeLowKey READ getActiveLowKey WRITE setActiveLowKey)
    Q_PROPERTY(int activeHighKey READ getActiveHighKey WRITE setActiveHighKey)
    Q_PROPERTY(int inactiveDrawIntensity READ getInactiveDrawIntensity WRITE setInactiveDrawIntensity)
    Q_PROPERTY(int blackOffsetCis READ getBlackOffsetCis WRITE setBlackOffsetCis)
    Q_PROPERTY(int blackOffsetDis READ getBlackOffsetDis WRITE setBlackOffsetDis)
    Q_PROPERTY(int blackOffsetFis READ getBlackOffsetFis WRITE setBlackOffsetFis)
    Q_PROPERTY(int blackOffsetGis READ getBlackOffsetGis WRITE setBlackOffsetGis)
    Q_PROPERTY(int blackOffsetAis READ getBlackOffsetAis WRITE setBlackOffsetAis)
    Q_PROPERTY(bool drawLeftToRight READ getDrawLeftToRight WRITE setDrawLeftToRight)
    Q_PROPERTY(bool glissando READ getGlissando WRITE setGlissando)
    Q_PROPERTY(QColor keyswitchWhiteColor READ getKeyswitchWhiteColor WRITE setKeyswitchWhiteColor)
    Q_PROPERTY(QColor keyswitchBlackColor READ getKeyswitchBlackColor WRITE setKeyswitchBlackColor)
    Q_PROPERTY(QColor curKeyswitchWhiteColor READ getCurKeyswitchWhiteColor WRITE setCurKeyswitchWhiteColor)
    Q_PROPERTY(QColor curKeyswitchBlackColor READ getCurKeyswitchBlackColor WRITE setCurKeyswitchBlackColor)
    Q_PROPERTY(QColor rexWhiteColor READ getRexWhiteColor WRITE setRexWhiteColor)
    Q_PROPERTY(QColor rexBlackColor READ getRexBlackColor WRITE setRexBlackColor)

public:
    explicit zqKeyboardDisplay(QWidget* parent = nullptr);
    ~zqKeyboardDisplay() override;

    static bool isBlack(int key);
    // Layout: white key width, black key width (odd) and height.
    double whiteWidth() const;
    int blackWidth() const;
    int blackHeight() const;
    // The drawn rectangle of each key from "lowKey" to "highKey" (rectangles name their
    // last pixel), in drawing order.
    struct KeyPlace {
        int key;
        QRect rect;
    };
    std::vector<KeyPlace> layout() const;
    int blackKeyOffset(int key) const;
    // The key under a point, or -1. Black keys are hit where they are drawn.
    int keyAt(QPoint p) const;

    virtual void requestRepaint() { ChildPainter::update(); }
    virtual void paintKeys(QPainter& painter);
    virtual bool isSelectedKey(int key) { return key == selectedKey; }
    virtual void paintBlackKey(QPainter& painter, int key, QRect rect, bool down);
    virtual void paintWhiteKey(QPainter& painter, int key, QRect rect, bool down);
    virtual void drawBackgroundLayers(QPainter& painter);

    void render(QPainter& painter) override;
    bool paint(QPaintEvent* event) override;


    int getLowKey() const { return lowKey; }
    int getHighKey() const { return highKey; }
    int getSelectedKey() const { return selectedKey; }
    int getCurKeyswitch() const { return curKeyswitch; }
    int getOctaveNoLayer() const { return octaveNoLayer; }
    int getLowestKey() const { return lowestKey; }
    int getHighestKey() const { return highestKey; }
    int getActiveLowKey() const { return activeLowKey; }
    int getActiveHighKey() const { return activeHighKey; }
    int getInactiveDrawIntensity() const { return inactiveDrawIntensity; }
    int getBlackOffsetCis() const { return blackOffset[0]; }
    int getBlackOffsetDis() const { return blackOffset[1]; }
    int getBlackOffsetFis() const { return blackOffset[2]; }
    int getBlackOffsetGis() const { return blackOffset[3]; }
    int getBlackOffsetAis() const { return blackOffset[4]; }
    bool getDrawLeftToRight() const { return drawLeftToRight; }
    bool getGlissando() const { return glissando; }
    QColor getKeyswitchWhiteColor() const { return keyswitchWhiteColor; }
    QColor getKeyswitchBlackColor() const { return keyswitchBlackColor; }
    QColor getCurKeyswitchWhiteColor() const { return curKeyswitchWhiteColor; }
    QColor getCurKeyswitchBlackColor() const { return curKeyswitchBlackColor; }
    QColor getRexWhiteColor() const { return rexWhiteColor; }
    QColor getRexBlackColor() const { return rexBlackColor; }

    void setLowKey(int k) { changeAndUpdate(lowKey, k); }
    void setHighKey(int k) { changeAndUpdate(highKey, k); }
    void setSelectedKey(int k) { changeAndUpdate(selectedKey, k); }
    void setCurKeyswitch(int k);
    void setOctaveNoLayer(int n) { changeAndUpdate(octaveNoLayer, n); }
    void setLowestKey(int k) { changeAndUpdate(lowestKey, k); }
    void setHighestKey(int k) { changeAndUpdate(highestKey, k); }
    void setActiveLowKey(int k) { changeAndUpdate(activeLowKey, k); }
    void setActiveHighKey(int k) { changeAndUpdate(activeHighKey, k); }
    void setInactiveDrawIntensity(int i) { changeAndUpdate(inactiveDrawIntensity, i); }
    void setBlackOffsetCis(int o) { changeAndUpdate(blackOffset[0], o); }
    void setBlackOffsetDis(int o) { changeAndUpdate(blackOffset[1], o); }
    void setBlackOffsetFis(int o) { changeAndUpdate(blackOffset[2], o); }
    void setBlackOffsetGis(int o) { changeAndUpdate(blackOffset[3], o); }
    void setBlackOffsetAis(int o) { changeAndUpdate(blackOffset[4], o); }
    void setDrawLeftToRight(bool on) { changeAndUpdate(drawLeftToRight, on); }
    void setGlissando(bool on) { glissando = on; }
    void setKeyswitchWhiteColor(QColor c) { changeAndUpdate(keyswitchWhiteColor, c); }
    void setKeyswitchBlackColor(QColor c) { changeAndUpdate(keyswitchBlackColor, c); }
    void setCurKeyswitchWhiteColor(QColor c) { changeAndUpdate(curKeyswitchWhiteColor, c); }
    void setCurKeyswitchBlackColor(QColor c) { changeAndUpdate(curKeyswitchBlackColor, c); }
    void setRexWhiteColor(QColor c) { changeAndUpdate(rexWhiteColor, c); }
    void setRexBlackColor(QColor c) { changeAndUpdate(rexBlackColor, c); }

    int getMouseKey() const { return mouseKey; }
    bool isGlissandoActive() const { return glissandoActive; }
    int getLastVelocity() const { return lastVelocity; }

    // Written by the editor's keyboard controller (one mark per key), then update().
    unsigned char keyDown[128] = {};
    unsigned char keyswitchMarks[128] = {};
    unsigned char keyState[128];

signals:
    void noteOn(int key, int vel);
    void noteOff(int key);
    void hoveringKey(int key);
    void contextMenuRequested(int key, QPoint pos);

public slots:
    void setRenderDataString(QString s) { ChildPainter::setRenderDataString(1, s); }
    void setRender2DataString(QString s) { ChildPainter::setRenderDataString(2, s); }
    void setRender3DataString(QString s) { ChildPainter::setRenderDataString(3, s); }
    void setRender4DataString(QString s) { ChildPainter::setRenderDataString(4, s); }
    void setRender5DataString(QString s) { ChildPainter::setRenderDataString(5, s); }
    void setRender6DataString(QString s) { ChildPainter::setRenderDataString(6, s); }
    void setRender7DataString(QString s) { ChildPainter::setRenderDataString(7, s); }
    void setRender8DataString(QString s) { ChildPainter::setRenderDataString(8, s); }

private slots:
    void testNoteOn(int key, int vel);
    void testNoteOff(int key);

public:
    // A held key whose release went elsewhere (a menu, another window, Escape, the keyboard
    // hidden) ends as a release would: its note ends.
    void endPress() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    bool held(int key) const { return key >= 0 && key < 128 && keyDown[key] != 0; }
    bool isKeyswitch(int key) const { return key >= 0 && key < 128 && keyswitchMarks[key] != 0; }
    int whiteFrame(int key) const;
    // The tint of a key image (keyswitch, current keyswitch, slice or faded).
    zqPixmap tinted(const QImage& image, int key) const;

    int lowKey = 0;
    int highKey = 127;
    int selectedKey = -1;
    int octaveNoLayer = 0;
    int mouseKey = -1;
    int curKeyswitch = -1;
    unsigned char curKeyswitchMarks[128] = {};
    bool glissandoActive = false;
    int lastVelocity = 0;
    bool glissando = false;
    int lowestKey = -1;
    int highestKey = 128;
    int activeLowKey = -1;
    int activeHighKey = 128;
    int inactiveDrawIntensity = 128;
    bool drawLeftToRight = false;
    int blackOffset[5] = {0, 0, 0, 0, 0};
    QColor keyswitchBlackColor{50, 100, 150, 155};
    QColor keyswitchWhiteColor{50, 100, 150, 155};
    QColor curKeyswitchBlackColor{50, 200, 150, 155};
    QColor curKeyswitchWhiteColor{50, 200, 150, 155};
    QColor rexBlackColor{0, 128, 64, 128};
    QColor rexWhiteColor{0, 128, 64, 128};
};
