#pragma once

#include <functional>

#include "api/exchange.hpp"

class TForm1;

// The whole program: the application with its shell, the window shown, the
// event loop until the window is closed. `shown` runs once the window is
// shown (tests and the start-up benchmark hook in there; Project1 passes
// none).
int RunProgram(int argc, char** argv, orlavent::Service service, const std::function<void(TForm1&)>& shown = {});
