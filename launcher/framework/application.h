// A small application framework: one global application object, a start-up
// routine, a message loop and an exit routine.
//
// The program defines exactly one object of a class derived from
// Application at namespace scope; its constructor registers it during static
// initialisation. The entry point then calls InitInstance once: when it
// returns FALSE the exit routine runs and the process ends; otherwise the
// message loop runs until a quit message, then the exit routine. The exit
// routine's result is the process's exit code.
#pragma once

#include <deque>
#include <functional>

#include "platform/win32.h"

namespace AppFramework {

class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The registered application object, or null before one is constructed.
  static Application* Current();

  // Called once on the main thread after the framework's initialisation.
  virtual BOOL InitInstance() = 0;

  // Runs at the end; its result becomes the exit code (the quit code of
  // the message loop, 0 when the loop never ran).
  virtual int OnExit();

  // Pumps posted messages until a quit message arrives; then OnExit().
  virtual int RunMessageLoop();

  // Queues `work` for the message loop, and the loop's end with `code`.
  void PostWork(std::function<void()> work);
  void PostQuit(int code);

  // Whether the program has a main window; none here, so a loop that
  // starts is told to quit at once.
  bool HasMainWindow() const { return false; }

 protected:
  // Lets the application host controls; nothing needs to be set up for it here.
  void EnableControlHosting();

  int ExitCode() const { return exitCode_; }

 private:
  struct Message {
    bool quit = false;
    int code = 0;
    std::function<void()> work;
  };

  std::deque<Message> queue_;
  int exitCode_ = 0;
};

// The entry point's work: framework start-up, InitInstance, the loop or
// not, the exit routine. Returns the process's exit code.
int RunApplication();

}  // namespace AppFramework
