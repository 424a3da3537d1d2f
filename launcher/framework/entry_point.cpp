// The process entry point: hands over to the framework.
#include "framework/application.h"

#if defined(_WIN32)
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return AppFramework::RunApplication(); }
#else
int main() { return AppFramework::RunApplication(); }
#endif
