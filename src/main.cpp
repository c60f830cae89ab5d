#include "intake/entry.h"
#include "intake/parser.h"

int main(int argc, char** argv) { return vantor_main(argc, argv, parse_command); }
