// The launcher's application: one copy at a time, probe for the adapter,
// then start its installer or say that no supported hardware was found.
#pragma once

#include "framework/application.h"
#include "framework/mb_string.h"

class CRunApp : public AppFramework::Application {
 public:
  CRunApp() = default;
  ~CRunApp() override = default;

  // TRUE when another copy is running (nothing done), FALSE otherwise.
  BOOL InitInstance() override;

  // The folder of the program's own file with its trailing backslash, made
  // the current directory. Empty (and the current directory unchanged) when
  // the program's path cannot be read whole or holds no backslash.
  AppFramework::MbString GetProgramDirectory();

  // kAdapterFound when the supported adapter is on the PCI bus, else 0.
  int ProbeAdapter();

  static constexpr int kAdapterFound = 3;
};
