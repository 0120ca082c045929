#pragma once

constexpr int sink_picture_budget = 40;
extern int sink_pictures; // bitmaps opened for the current input

struct picture_budget_spent {};
