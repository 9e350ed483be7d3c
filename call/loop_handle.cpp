#include "call/loop_handle.hpp"

#include "call/json_text.hpp"

#include <cstdio>
#include <unistd.h>

namespace quelt {

namespace {

std::string serialise(const Json& payload) {
  std::string text;
  append_json(text, payload);
  return text;
}

}  // namespace

void LoopHandle::emit(std::string_view event, const Json& payload) { post_emit("", event, serialise(payload)); }

void LoopHandle::emit_serialized(std::string_view event, std::string_view payload_json) {
  post_emit("", event, std::string(payload_json));
}

void LoopHandle::emit_to(std::string_view target, std::string_view event, const Json& payload) {
  post_emit(std::string(target), event, serialise(payload));
}

void LoopHandle::post_emit(std::string target, std::string_view event, std::string payload) {
  line_->reach([&](EventLoop& loop) {
    if (loop.on_loop_thread()) {
      loop.emit(target, event, payload);
      return;
    }
    loop.post([line = line_, target = std::move(target), event = std::string(event), payload = std::move(payload)] {
      line->reach([&](EventLoop& l) { l.emit(target, event, payload); });
    });
  });
}

void LoopHandle::exit(int code) {
  line_->reach([&](EventLoop& loop) {
    switch (loop.phase()) {
      case EventLoop::Phase::running:
        loop.post([line = line_, code] { line->reach([code](EventLoop& l) { l.quit(code); }); });
        return;
      case EventLoop::Phase::ended:
        return;
      case EventLoop::Phase::before:
        // The toolkit may only be touched from the loop's thread, so the clean-up runs only there.
        if (loop.on_loop_thread()) loop.cleanup();
        std::fflush(nullptr);
        ::_exit(code);
    }
  });
}

}  // namespace quelt
