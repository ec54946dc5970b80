// The top of a widget test tree: keeps the commands that reach it.
#pragma once
#include <cstdint>
#include <vector>

#include "legacy/sprite/e_sprite_interface.h"

struct Command {
  ESpriteInterface* sender;
  int32_t param1, param2;
  bool operator==(const Command&) const = default;
};

class RecordingRoot : public ESpriteInterface {
 public:
  void PostCommand(ESpriteInterface* sender, int32_t p1, int32_t p2, int32_t, bool) override {
    commands.push_back({sender, p1, p2});
  }
  std::vector<Command> commands;
};
