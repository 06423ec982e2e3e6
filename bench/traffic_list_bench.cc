// What the main window's traffic list costs per line: a batch of gateway
// notices taken at once, as every take about ten times a second brings at
// 150 lanes, and the repaint it causes, on Qt's offscreen platform.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTreeWidget>
#include <memory>

#include "app/shell/app_test_support.h"
#include "app/shell/pumping.h"
#include "app/shell/traffic_notices.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_test_support.h"

namespace {

void BM_TrafficLinesWithRepaint(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  testing_support::EnsureQtApplication();
  testing_support::UseConfiguredParams();
  testing_support::QtPump pump;
  kvt::SetEventPump(&pump);
  testing_support::FakeInterfaces interfaces;
  kvt::CMainFrame::Options options;
  options.interfaces = &interfaces;
  auto frame = std::make_unique<kvt::CMainFrame>(std::move(options));
  frame->ShowAndStart();
  if (!testing_support::PumpUntil([&] { return frame->view()->StatusTimerRunning(); })) {
    state.SkipWithError("the interfaces did not start");
  }
  for (auto _ : state) {
    for (int i = 0; i < batch; i += 2) {
      kvt::PostTrafficNotice(kvt::TrafficNotice::kSent);
      kvt::PostTrafficNotice(kvt::TrafficNotice::kReceived);
    }
    frame->view()->HandleTrafficNotices();
    QCoreApplication::processEvents();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  frame.reset();
  kvt::SetEventPump(nullptr);
}
BENCHMARK(BM_TrafficLinesWithRepaint)->Arg(2)->Arg(20)->Arg(60);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
