/*
 * Shows the stored language choice as three segments and saves a new one as soon as it is tapped.
 * The selector holds the choice on screen, and the note below it is worked out from that and the
 * language the program is running in. Nothing here switches the running interface.
 */
#include "app/screens/language_row.h"

#include <QCoreApplication>
#include <QVBoxLayout>

#include "app/foundation/ui_language.h"
#include "app/services/diagnostic_log.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_segmented_selector.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char16_t kLanguageIcon = 0xe894;

QString translated(const char* text) { return QCoreApplication::translate("LanguageRow", text); }

// Gives the fixed word written to the diagnostic log, independent of the interface language. A
// value outside the enum also ends up as "system".
const char* keyOf(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::russian:
      return "ru";
    case LanguageChoice::english:
      return "en";
    case LanguageChoice::system:
      break;
  }
  return "system";
}
}  // namespace

LanguageRow::LanguageRow(QString settingsFile, QWidget* parent)
    : QWidget(parent), _preference(std::move(settingsFile)) {
  setObjectName(QStringLiteral("settingsLanguageRow"));
  makeTransparent(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* title = new ThemedLabel(translated(kTitle),
                                [](const VeskTheme& t) { return t.text.titleSmall.withWeight(600); });
  title->setObjectName(QStringLiteral("settingsLanguageTitle"));
  title->setContentsMargins(4, 0, 4, 0);
  column->addWidget(title);

  // The order of the segments must match LanguageChoice: the index is cast to the enum and back
  // without a table, here, in shown() and in _choose(). The two language names skip translated(),
  // so they read the same in either interface.
  _selector = new VeskSegmentedSelector({{translated(kAuto), kLanguageIcon},
                                         {QString::fromUtf8(kRussian), 0},
                                         {QString::fromUtf8(kEnglish), 0}},
                                        int(_preference.choice()));
  _selector->setObjectName(QStringLiteral("settingsLanguage"));
  _selector->setAccessibleName(translated(kTitle));
  connect(_selector, &VeskSegmentedSelector::segmentTapped, this,
          [this](int index) { _choose(LanguageChoice(index)); });
  column->addWidget(_selector);

  _note = new ThemedLabel(translated(kRestartNote), [](const VeskTheme& t) {
    return t.text.bodySmall.withColor(VeskTokens::secondaryText(t));
  });
  _note->setObjectName(QStringLiteral("settingsLanguageNote"));
  _note->setWordWrap(true);
  _note->setContentsMargins(4, 0, 4, 0);
  column->addWidget(_note);
  // Called last, since it uses both the selector and the note.
  _showNote();
}

// The segments are in the order of LanguageChoice.
LanguageChoice LanguageRow::shown() const { return LanguageChoice(_selector->selected()); }

void LanguageRow::_choose(LanguageChoice choice) {
  _preference.setChoice(choice);
  DiagnosticLog::add(QStringLiteral("settings.language: ") + QLatin1String(keyOf(choice)));
  // Must come before _showNote(), which reads the choice back from the selector through shown().
  _selector->setSelected(int(choice));
  _showNote();
}

void LanguageRow::_showNote() {
  // The screens were built in the running language; another one takes a new start.
  const bool differs = resolveUiLanguage(shown()) != uiLanguage();
  // The resolved languages are compared, not the choices. "Авто" shows no note when it resolves to
  // the running language, and tapping back to that language hides the note again.
  _note->setVisible(differs);
  // Read out with the selector, since the note is what the choice did.
  _selector->setAccessibleDescription(differs ? _note->text() : QString());
}

}  // namespace vesk
