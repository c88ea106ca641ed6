// The outline view while the operator scrolls a cue list of 2,000 rows: rows laid out
// (row views placed and given their entries) and painted (the view's background pass and
// every row view's contents) per second, and the rebuilds behind a reload and a collapse.
// Offscreen, into an image the size of the window.
#include "DemoOutline.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

namespace {

struct ScrolledCueList {
    DemoCueListSource source;
    QScrollArea window;
    OrvAltOutlineView* view = new OrvAltOutlineView;
    QImage image;

    ScrolledCueList()
    {
        window.setFrameShape(QFrame::NoFrame);
        window.setWidgetResizable(false);
        window.setWidget(view);
        window.resize(720, 560);
        setUpDemoOutline(*view, source);
        window.show();
        QCoreApplication::processEvents();
        image = QImage(window.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    std::int64_t rowsInSight() const { return static_cast<std::int64_t>(view->visibleRowViews().size()); }
    // Scrolls to the offset and paints what is in sight; answers the rows painted.
    std::int64_t scrollAndPaint(int offset)
    {
        window.verticalScrollBar()->setValue(offset);
        view->updateVisibleRowViews();
        window.viewport()->render(&image);
        return rowsInSight();
    }
};

// Scrolling by `step` points at a time through the whole list and back to the top.
void scrolling(benchmark::State& state, int step)
{
    ScrolledCueList list;
    const int end = list.window.verticalScrollBar()->maximum();
    int offset = 0;
    std::int64_t rows = 0;
    for (auto _ : state) {
        offset += step;
        if (offset > end) {
            offset = 0;
        }
        rows += list.scrollAndPaint(offset);
    }
    state.SetItemsProcessed(rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_OutlineScrollByLine(benchmark::State& state) { scrolling(state, 24); }
BENCHMARK(BM_OutlineScrollByLine)->Unit(benchmark::kMicrosecond);

void BM_OutlineScrollByPixel(benchmark::State& state) { scrolling(state, 3); }
BENCHMARK(BM_OutlineScrollByPixel)->Unit(benchmark::kMicrosecond);

void BM_OutlineScrollByPage(benchmark::State& state) { scrolling(state, 560); }
BENCHMARK(BM_OutlineScrollByPage)->Unit(benchmark::kMicrosecond);

// A full reload: the tree of 2,000 items built again, flattened, the selection restored.
void BM_OutlineReloadData(benchmark::State& state)
{
    ScrolledCueList list;
    list.view->selectItems({list.view->itemForIndex(10), list.view->itemForIndex(500)});
    for (auto _ : state) {
        list.view->reloadData();
    }
    state.SetItemsProcessed(state.iterations() * list.view->countOfItems());
}
BENCHMARK(BM_OutlineReloadData)->Unit(benchmark::kMicrosecond);

// Collapsing and expanding every group: the rows flattened again each time.
void BM_OutlineCollapseExpandAll(benchmark::State& state)
{
    ScrolledCueList list;
    for (auto _ : state) {
        for (const auto& entry : list.view->dataModel()) {
            list.view->collapseEntry(entry.get(), false);
        }
        list.view->reloadRowModelOnly();
        for (const auto& entry : list.view->dataModel()) {
            list.view->expandEntry(entry.get(), false);
        }
        list.view->reloadRowModelOnly();
    }
}
BENCHMARK(BM_OutlineCollapseExpandAll)->Unit(benchmark::kMicrosecond);

}  // namespace
