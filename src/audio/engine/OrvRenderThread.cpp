/*
 * Keeps a per-thread depth of open render scopes and one shared failure count, read and cleared in
 * a single exchange so that no failure is lost.
 */
#include "audio/engine/OrvRenderThread.h"

namespace {
thread_local int renderDepth = 0;
std::atomic<std::uint64_t> silentFailures{0};
}  // namespace

bool OrvRenderThread::isCurrent() { return renderDepth > 0; }

OrvRenderThread::Scope::Scope() { ++renderDepth; }

OrvRenderThread::Scope::~Scope() { --renderDepth; }

void OrvRenderThread::countSilentFailure() { silentFailures.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t OrvRenderThread::takeSilentFailures() { return silentFailures.exchange(0, std::memory_order_relaxed); }
