/*
 * Process entry: hands the arguments to run_host and returns its exit code.
 */
#include "startup.hpp"

int main(int argc, char** argv) { return zv::run_host(argc, argv); }
