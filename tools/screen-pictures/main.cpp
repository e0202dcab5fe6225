// screen-pictures: the counter's screens as SVG pictures, for the
// documentation; the pictures test draws them again and compares.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "screen_pictures.hpp"
#include "svg_picture.hpp"

namespace {

constexpr const char* usage =
    "usage: screen-pictures DIR\n"
    "Draws the counter's screens on a made-up book into DIR as help.svg,\n"
    "main_menu.svg, transaction.svg and statement.svg (DIR is made if need be).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]).starts_with("-")) {
    const bool asked =
        argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
    std::fputs(usage, asked ? stdout : stderr);
    return asked ? 0 : 2;
  }
  try {
    // Absolute first: the screens are drawn in a folder of their own.
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    const auto pictures = kastero::pictures::draw_pictures();
    std::filesystem::create_directories(out);
    for (const auto& p : pictures) {
      const std::filesystem::path file = out / (p.name + ".svg");
      const std::string svg = kastero::pictures::svg_of(p.screen, p.title);
      std::ofstream f(file, std::ios::binary | std::ios::trunc);
      f.write(svg.data(), static_cast<std::streamsize>(svg.size()));
      f.close();
      if (!f) {
        std::fprintf(stderr, "screen-pictures: cannot write %s\n", file.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "screen-pictures: %s\n", e.what());
    return 1;
  }
  return 0;
}
