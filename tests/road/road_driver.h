#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace vesk::testing {

// Drives a window the way a person does: finds widgets by object name among those on screen, clicks them,
// types into fields, reads what is written, and saves numbered screenshots. Knows no class of the
// application: it sees Qt widgets, their texts and accessible names.
class RoadDriver {
 public:
  RoadDriver(QWidget* window, QString shotsDir);

  // Stores "Русский" as the client's interface language where the client's own store finds it: the roads
  // read Russian texts, whatever the machine's locale. Call before the client starts.
  static void useRussianInterface();

  // The visible widget named `name`, waiting for it up to `timeoutMs`; nullptr (and a test failure) if
  // none appeared.
  QWidget* shown(const QString& name, int timeoutMs = 15000);
  // Whether a visible widget named `name` exists now.
  bool isShown(const QString& name) const;
  // Waits until `condition` holds, pumping events; false on time-out.
  static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000);

  void click(const QString& name);
  // Clicks the visible button (in any window) whose text or accessible name is `text`.
  bool clickText(const QString& text, int timeoutMs = 15000);
  // Replaces the text of the field named `name` (the line edit inside it).
  void type(const QString& name, const QString& text);

  // Texts a person sees inside `in` (the window when null): label texts, button texts, and the accessible
  // names of painted labels.
  QStringList texts(const QWidget* in = nullptr) const;
  // Waits until `text` is shown somewhere (inside `in` when given).
  bool showsText(const QString& text, int timeoutMs = 15000, const QWidget* in = nullptr);
  // The text of the visible widget named `name` (its label text, or its visible texts joined with " | ").
  QString textOf(const QString& name);

  // Saves the window as <dir>/<NN>_<name>.png, numbered in order.
  void shot(const QString& name);

 private:
  QWidget* _window;
  QString _shotsDir;
  int _shots = 0;
};

}  // namespace vesk::testing
