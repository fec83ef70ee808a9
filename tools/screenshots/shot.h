#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/widgets/navigation_stack.h"

namespace vesk::shots {

// Runs the event loop for `ms` so layouts, fades and queued work settle.
void settle(int ms = 50);

// Paints the page background behind a screen shown on its own.
QWidget* onPage(QWidget* child);

// A page pushed over a placeholder root, as the app opens full pages.
template <typename Screen>
std::unique_ptr<QWidget> pushed(Screen* screen, std::function<void(Screen*)> prepare = nullptr) {
  auto stack = std::make_unique<NavigationStack>(new QWidget);
  stack->push(screen);
  if (prepare) prepare(screen);
  return stack;
}

// Sets the text of the VeskTextField named `field` inside `screen`.
void fill(QWidget* screen, const char* field, const QString& text);

// Shows `w` at `size`, ends transitions, and writes <dir>/<name>.png; `fitHeight` grows the window to the
// content's height. Prints what it wrote.
bool save(QWidget* w, const QString& dir, const QString& name, QSize size, bool fitHeight = false);

// One group of scenes: renders into `dir`, appending `suffix` (theme and width) to every file name, at
// `size` in the current theme. False when a file could not be written.
using Scenes = std::function<bool(const QString& dir, const QString& suffix, QSize size)>;

// Adds a group; used by the scene files through a static registration:
//   static const bool registered = vesk::shots::registerScenes("name", render);
bool registerScenes(const char* name, Scenes scenes);
// Every registered group, in order of name.
std::vector<std::pair<QString, Scenes>> registeredScenes();

}  // namespace vesk::shots
