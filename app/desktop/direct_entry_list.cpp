/*
 * Shows a list of texts, each on a line with a remove button, or a single hint when there are
 * none. `setEntries()` replaces all the lines at once and sets the list's height. A tap on a
 * button only emits `removeRequested` with the line's index; the lines stay as they are until
 * someone calls `setEntries()` with the new list.
 */
#include "app/desktop/direct_entry_list.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/widgets/theme_controller.h"
#include "app/widgets/themed_label.h"
#include "app/widgets/vesk_icon_button.h"
#include "app/widgets/vesk_scroll_area.h"
#include "app/widgets/vesk_tokens.h"

namespace vesk {

namespace {
constexpr char16_t kCloseIcon = 0xe5cd;
constexpr int kLineHeight = 36;
constexpr char kRemove[] = QT_TRANSLATE_NOOP("DirectEntryList", "Удалить");

// One entry: its text, cut in the middle to the room it has (the whole text in the tooltip).
class EntryText : public ThemedLabel {
 public:
  // The base class gets a copy before `_full` takes the string by move. From then on `text` is
  // empty or unspecified, so the body uses `_full`.
  explicit EntryText(QString text)
      : ThemedLabel(text, [](const VeskTheme& t) { return t.text.bodyMedium; }), _full(std::move(text)) {
    // Ignoring the width hint lets the label shrink below its text, so a long entry cannot widen
    // the line or push the button out. It also keeps the `setText` in `resizeEvent` from feeding a
    // new width back into the layout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(_full);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    ThemedLabel::resizeEvent(event);
    // Cuts from `_full`, not from the text on display, so that a wider line brings characters
    // back.
    setText(fontMetrics().elidedText(_full, Qt::ElideMiddle, event->size().width()));
  }

 private:
  QString _full;
};
}  // namespace

DirectEntryList::DirectEntryList(QString emptyText, QWidget* parent)
    : QWidget(parent), _emptyText(std::move(emptyText)) {
  makeTransparent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _empty = new ThemedLabel(_emptyText, [](const VeskTheme& t) {
    return t.text.bodyMedium.withColor(VeskTokens::secondaryText(t));
  });
  _empty->setObjectName(QStringLiteral("directEntryListEmpty"));
  layout->addWidget(_empty);
  _lines = new QWidget;
  _column = new QVBoxLayout(_lines);
  _column->setContentsMargins(0, 0, 8, 0);
  _column->setSpacing(2);
  _scroll = veskScrollArea(_lines);
  _scroll->setObjectName(QStringLiteral("directEntryListScroll"));
  layout->addWidget(_scroll);
  // Starts in the empty state, with the hint visible and the scroll area hidden.
  setEntries({});
}

void DirectEntryList::setEntries(const QStringList& texts) {
  _texts = texts;
  // Dropped before the lines go, so the list never keeps pointers to buttons that are about to be
  // deleted.
  _removeButtons.clear();
  // Later: the tap on a line's remove button is still being delivered.
  while (QLayoutItem* item = _column->takeAt(0)) {
    // Deletion waits for the event loop and `takeAt` leaves the widget a child of `_lines`, so
    // without hiding, an old line could still be painted over the new ones. The layout item is
    // separate from its widget and is deleted here.
    item->widget()->hide();
    item->widget()->deleteLater();
    delete item;
  }
  for (int i = 0; i < texts.size(); ++i) {
    auto* line = new QWidget;
    makeTransparent(line);
    line->setFixedHeight(kLineHeight);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* text = new EntryText(texts[i]);
    text->setObjectName(QStringLiteral("directEntryText"));
    row->addWidget(text, 1);
    // The captured index stays right because no line is ever moved or removed on its own: each
    // change rebuilds them all with fresh indexes.
    auto* remove = new VeskIconButton(kCloseIcon, [this, i] { emit removeRequested(i); });
    remove->setObjectName(QStringLiteral("directEntryRemove"));
    remove->setFixedSize(kLineHeight, kLineHeight);
    const QString removeText = QCoreApplication::translate("DirectEntryList", kRemove);
    remove->setAccessibleName(removeText);
    remove->setToolTip(removeText);
    // Run once by hand for the present theme, then again on theme changes.
    auto recolour = [remove] { remove->setColor(currentTheme().colors.onSurfaceVariant); };
    recolour();
    onThemeChanged(remove, recolour);
    row->addWidget(remove);
    _column->addWidget(line);
    _removeButtons.push_back(remove);
  }
  _empty->setVisible(texts.isEmpty());
  _scroll->setVisible(!texts.isEmpty());
  // As tall as the lines, up to the limit; then it scrolls.
  const int linesHeight = int(texts.size()) * (kLineHeight + _column->spacing());
  // Three entries ask for 3 * (36 + 2) = 114 pixels; from there the height grows by 38 per entry
  // until `kMaxVisibleHeight` caps it.
  _scroll->setFixedHeight(std::min(linesHeight, kMaxVisibleHeight));
}

}  // namespace vesk
