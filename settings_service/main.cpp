/*
 * Hands the whole program to RunServiceProgram and returns its exit code.
 */
#include "service_control.h"

int main(int argc, char** argv) { return RunServiceProgram(argc, argv); }
