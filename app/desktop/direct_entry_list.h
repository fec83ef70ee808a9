#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vesk {

class ThemedLabel;
class VeskIconButton;

// The entries of a bypass list inside its editor: one line each, cut in the middle when too long, with a
// remove button at its end; a muted line when there are none. Scrolls when the lines do not fit.
class DirectEntryList : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxVisibleHeight = 240;

  explicit DirectEntryList(QString emptyText, QWidget* parent = nullptr);

  // The texts shown, in order; the indexes of removeRequested follow them.
  void setEntries(const QStringList& texts);
  QStringList entries() const { return _texts; }
  VeskIconButton* removeButton(int index) const { return _removeButtons.value(index); }

 signals:
  void removeRequested(int index);

 private:
  QString _emptyText;
  QStringList _texts;
  QScrollArea* _scroll;
  QWidget* _lines;
  QVBoxLayout* _column;
  ThemedLabel* _empty;
  QList<VeskIconButton*> _removeButtons;
};

}  // namespace vesk
