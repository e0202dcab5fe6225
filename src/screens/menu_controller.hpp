#pragma once

namespace kastero {

// The menus: no data of their own.
class MenuController {
 public:
  void main_menu();
  void help_screen();
  void edit_menu();
};

}  // namespace kastero
