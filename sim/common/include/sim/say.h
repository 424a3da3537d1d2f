// The world's messages that answer no call: a group of the scenario that did
// not form, a timeline event that failed, a setting that was ignored, a
// service that went away. Each is one line for the person who runs the
// program. By default it goes to standard error after the name of the
// program that prints it ("qelwlan: timeline at 1000 ms: ..."), so that every
// line of a terminal names the program that wrote it; a program that keeps a
// log of its own (the shared service) takes the lines with SetSayFunction.
#pragma once

#include <string>

namespace qel::sim {

// Takes one line, without the program's name and without a newline.
using SayFunction = void (*)(const std::string& line);

// Where the lines go from now on; nullptr: back to standard error. Set it
// before the world is first used (its scenario's warnings come then).
void SetSayFunction(SayFunction say);

void Say(const std::string& line);

// The name that begins this program's lines on standard error: the name it
// was started under, without its folder.
const char* ProgramName();

}  // namespace qel::sim
