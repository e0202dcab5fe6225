#include "screens/menu_controller.hpp"

int main() {
  kastero::MenuController menu;
  (void)menu;
  return 0;
}
