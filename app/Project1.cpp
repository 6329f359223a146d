// Project1: the API Orlavent test client.
#include "app/program.hpp"

int main(int argc, char** argv) { return RunProgram(argc, argv, orlavent::Service{.base_url = ORLAVENT_BASE_URL}); }
