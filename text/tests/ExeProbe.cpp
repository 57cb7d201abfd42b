// Prints the program's own path and its configuration file as the path rule
// finds them. "--replace": the program file is first removed and a new one
// put in its place, as an update does while the program runs.
#include <cstdio>
#include <fstream>
#include <string_view>

#include <unistd.h>

#include "text/StringM.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--replace") {
    const std::string self = velmora::fntExeName();
    if (::unlink(self.c_str()) != 0) return 2;
    std::ofstream(self) << "new version";
  }
  std::printf("%s\n%s\n", velmora::fntExeName().c_str(), velmora::PathRule().fntCfgPath().c_str());
  return 0;
}
