// A paint device that records what is painted on it so that it can be
// played back later, any number of times, onto any painter and on any
// thread. Unlike QPicture it reports exactly the size and resolution it is
// given, so fonts and distances measured while drawing agree with the page
// being drawn, and it keeps large coordinate arrays by shared reference:
// a million-point polyline is one item, and playing it back hands the arrays
// straight to the fast drawing loops.
#pragma once

#include "helpers/arrayview.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainterPath>
#include <QRectF>

#include <memory>
#include <vector>

class QPainter;
class RecordPaintEngine;

// A view of doubles together with whatever keeps them alive (a dataset
// column's buffer, a vector made for drawing). A recording holds the keeper,
// never a copy of the values.
struct SharedArray {
    std::shared_ptr<const void> keeper;
    Array1DView view;

    SharedArray() = default;
    SharedArray(std::shared_ptr<const void> k, Array1DView v) : keeper(std::move(k)), view(v) {}
    // Takes the vector over.
    static SharedArray fromVector(std::vector<double>&& values);
    bool empty() const { return view.empty(); }
    int size() const { return view.size; }
};

// Drawing through the fast loops of qtloops.h. On a recording each call
// becomes one item that holds the arrays; elsewhere the loop draws at once.
void drawClippedPolylineArrays(QPainter& painter, const QRectF& clip, const SharedArray& x,
                               const SharedArray& y, bool autoexpand = true);
void drawMarkerArrays(QPainter& painter, const QPainterPath& path, const SharedArray& x,
                      const SharedArray& y, const SharedArray& scaling = SharedArray(),
                      const QRectF* clip = nullptr, const QImage* colorimg = nullptr,
                      bool scaleline = false);
void drawLineArrays(QPainter& painter, const SharedArray& x1, const SharedArray& y1,
                    const SharedArray& x2, const SharedArray& y2, const QRectF* clip = nullptr,
                    bool autoexpand = true);
void drawBoxArrays(QPainter& painter, const SharedArray& x1, const SharedArray& y1,
                   const SharedArray& x2, const SharedArray& y2, const QRectF* clip = nullptr,
                   bool autoexpand = true);

// Drawing put off until a recording is played. On a recording painter the
// drawing is kept, shared, as one item and made each time the recording is
// played, on the playing thread, under the painter's state at the time of
// the call; on any other painter it is made at once. It may read only what
// it holds itself, and must hold nothing that cannot be read from several
// threads at once.
class DeferredDrawing {
public:
    virtual ~DeferredDrawing() = default;
    virtual void draw(QPainter& painter) const = 0;
};
void drawDeferred(QPainter& painter, std::shared_ptr<const DeferredDrawing> drawing);

class RecordPaintDevice : public QPaintDevice {
public:
    // Size in pixels and resolution in dots per inch, as the device reports
    // them; each is raised to at least 1.
    RecordPaintDevice(int width, int height, int dpix, int dpiy);
    ~RecordPaintDevice() override;
    RecordPaintDevice(const RecordPaintDevice&) = delete;
    RecordPaintDevice& operator=(const RecordPaintDevice&) = delete;

    QPaintEngine* paintEngine() const override;

    // Plays the recording onto painter, under its current transform and
    // clip. The recording must be finished (its painter ended). Safe to call
    // from several threads at once: playing reads the recording only.
    void play(QPainter& painter) const;

    // Number of recorded items; a state change counts as one.
    int itemCount() const;
    // Bytes held by the recording itself, not counting shared arrays,
    // images and the implicitly shared data of pens, paths and fonts.
    std::size_t ownBytes() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    friend class RecordPaintEngine;
    friend struct RecordingAccess;
    int width_, height_, dpix_, dpiy_;
    std::unique_ptr<RecordPaintEngine> engine_;
};
