#pragma once

#include <QWidget>

#include "app/foundation/language_choice.h"

namespace vesk {

class ThemedLabel;
class VeskSegmentedSelector;

// The settings row "Язык": follow the system, Russian or English, stored in LanguagePreference at once. The
// interface is built in one language per run, so a choice that differs from the running language shows a
// note that it applies at the next start.
class LanguageRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr char kTitle[] = QT_TRANSLATE_NOOP("LanguageRow", "Язык");
  static constexpr char kAuto[] = QT_TRANSLATE_NOOP("LanguageRow", "Авто");
  // Each language is named in its own language, whatever the interface's.
  static constexpr char kRussian[] = "Русский";
  static constexpr char kEnglish[] = "English";
  static constexpr char kRestartNote[] =
      QT_TRANSLATE_NOOP("LanguageRow", "Язык сменится при следующем запуске VeskVPN.");

  // The choice kept in the INI file at `settingsFile` (the platform store when empty).
  explicit LanguageRow(QString settingsFile, QWidget* parent = nullptr);

  VeskSegmentedSelector* selector() const { return _selector; }
  // The choice the selector shows.
  LanguageChoice shown() const;

 private:
  void _choose(LanguageChoice choice);
  void _showNote();

  LanguagePreference _preference;
  VeskSegmentedSelector* _selector;
  ThemedLabel* _note;
};

}  // namespace vesk
