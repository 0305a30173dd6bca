// Task kernel costs: a post/wait round trip between two tasks, mailbox
// send/receive, and adding and running 1,000 timers.
#include <benchmark/benchmark.h>

#include "core/kernel.h"

namespace {

constexpr uint32_t kPing = 0x10;
constexpr uint32_t kPong = 0x20;
constexpr uint32_t kStop = 0x40;
int ping_id, pong_id;

void run_ready() {
  while (task_any_ready()) task_dispatch();
}

// Waits for a ping, answers with a pong to its partner.
void echo_task(intptr_t mine, intptr_t answer) {
  int* partner = reinterpret_cast<int*>(answer);
  for (;;) {
    if (task_wait(static_cast<uint32_t>(mine) | kStop, 0) & kStop) task_exit();
    task_post(*partner, static_cast<uint32_t>(mine) == kPing ? kPong : kPing);
  }
}

void BM_PostWaitRoundTrip(benchmark::State& state) {
  task_init();
  ping_id = task_create(echo_task, 64, kPing, reinterpret_cast<intptr_t>(&pong_id), "ping");
  pong_id = task_create(echo_task, 64, kPong, reinterpret_cast<intptr_t>(&ping_id), "pong");
  run_ready();
  for (auto _ : state) {
    task_post(ping_id, kPing);  // ping -> pong -> ping: each waits again
    task_dispatch();
    task_dispatch();
    task_dispatch();
  }
  // The last ping left one post pending at pong's partner; stop both.
  task_post(ping_id, kStop);
  task_post(pong_id, kStop);
  run_ready();
}
BENCHMARK(BM_PostWaitRoundTrip);

void receiver_task(intptr_t count, intptr_t) {
  for (int64_t i = 0; i < count; ++i) task_receive(0, 0);
  task_exit();
}

void BM_SendReceive(benchmark::State& state) {
  task_init();
  int64_t per_batch = 16;
  for (auto _ : state) {
    state.PauseTiming();
    int id = task_create(receiver_task, 64, per_batch, 0, "rx");
    task_dispatch();  // runs until it waits on the empty mailbox
    state.ResumeTiming();
    for (int64_t i = 0; i < per_batch; ++i) task_send(id, 1, static_cast<uint32_t>(i));
    task_dispatch();
  }
  state.SetItemsProcessed(state.iterations() * per_batch);
}
BENCHMARK(BM_SendReceive);

void count_fire(uint32_t, uint32_t, Ticks) { benchmark::ClobberMemory(); }

void BM_ThousandTimersAddAndRun(benchmark::State& state) {
  static TimerNode nodes[1000];
  ticks_set_fake(true, 0);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      nodes[i].callback = count_fire;
      timer_add(&nodes[i], (i * 7919) % 500);  // spread, with equal expiries
    }
    ticks_advance_fake(500);
    timer_run(ticks_now());
  }
  ticks_set_fake(false);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ThousandTimersAddAndRun);

}  // namespace
