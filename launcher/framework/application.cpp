#include "framework/application.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace AppFramework {

namespace {
Application* g_application = nullptr;
}  // namespace

Application::Application() {
  if (g_application != nullptr) {
    // Two application objects are a programming error: nothing could say
    // which one the entry point should run.
    std::fputs("fatal: more than one application object\n", stderr);
    std::abort();
  }
  g_application = this;
}

Application::~Application() {
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

int Application::OnExit() { return exitCode_; }

void Application::PostWork(std::function<void()> work) {
  queue_.push_back(Message{false, 0, std::move(work)});
}

void Application::PostQuit(int code) { queue_.push_back(Message{true, code, {}}); }

int Application::RunMessageLoop() {
  // Without a main window no message could ever end the loop.
  if (!HasMainWindow()) PostQuit(0);
  while (!queue_.empty()) {
    Message message = std::move(queue_.front());
    queue_.pop_front();
    if (message.quit) {
      exitCode_ = message.code;
      break;
    }
    if (message.work) message.work();
  }
  return OnExit();
}

void Application::EnableControlHosting() {}

int RunApplication() {
  Application* app = Application::Current();
  if (app == nullptr) {
    std::fputs("fatal: no application object\n", stderr);
    return 1;
  }
  try {
    if (!app->InitInstance()) return app->OnExit();
    return app->RunMessageLoop();
  } catch (const std::bad_alloc&) {
    // Out of memory while building a string: the start-up routine stops
    // before it starts anything, and the process ends like any other run.
    return 0;
  }
}

}  // namespace AppFramework
