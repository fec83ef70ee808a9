#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QWidget>

#include "app/widgets/vesk_text_field.h"
#include "tests/app/accessibility/accessibility_fixture.h"
#include "tests/app/translation/cyrillic.h"

namespace vesk::testing {

// One text the user sees or hears, and where.
struct ShownText {
  QString where;
  QString text;
};

// Every text under `root` that is shown or read out: labels, buttons, placeholders, tooltips, window titles,
// and the names, descriptions and values that the accessible interfaces give (painted controls have no other).
// Widgets named in `content` show data rather than the interface's words (a log); they and theirs are left out.
inline std::vector<ShownText> shownTexts(QWidget* root, const QSet<QString>& content = {}) {
  std::vector<ShownText> texts;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  const auto isContent = [&](const QWidget* w) {
    for (; w && w != root; w = w->parentWidget()) {
      if (content.contains(w->objectName())) return true;
    }
    return false;
  };
  for (QWidget* w : widgets) {
    if ((!w->isVisibleTo(root) && w != root) || isContent(w)) continue;
    const QString where = describe(w);
    auto add = [&](const QString& text) {
      if (!text.trimmed().isEmpty()) texts.push_back({where, text});
    };
    if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(w)) add(edit->placeholderText());
    add(w->toolTip());
    if (w->isWindow()) add(w->windowTitle());
    std::function<void(QAccessibleInterface*, int)> visit = [&](QAccessibleInterface* iface, int depth) {
      if (!iface || depth > 3) return;
      for (const auto kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) add(iface->text(kind));
      // Parts without a widget of their own (a selector's segments).
      for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (child && !qobject_cast<QWidget*>(child->object())) visit(child, depth + 1);
      }
    };
    visit(QAccessible::queryAccessibleInterface(w), 0);
  }
  return texts;
}

// The width a label's text needs on one line.
inline int singleLineWidth(const QLabel* label) {
  if (Qt::mightBeRichText(label->text()) && label->textFormat() != Qt::PlainText) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    return qCeil(document.idealWidth());
  }
  int width = 0;
  for (const QString& line : label->text().split(u'\n')) width = qMax(width, label->fontMetrics().horizontalAdvance(line));
  return width;
}

// Visible texts under `root` that do not fit where they are, one line each: a label narrower or lower than its
// line, or lower than its wrapped lines; a text field lower than its label and line; a painted control with a
// text squeezed below the size the text asks for.
inline QStringList clippedTexts(QWidget* root) {
  QStringList clipped;
  const auto check = [&](const QWidget* w, bool fits, const QString& text) {
    if (!fits) clipped << QStringLiteral("%1 \"%2\" in %3x%4").arg(describe(w), text).arg(w->width()).arg(w->height());
  };
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root) || w->width() <= 0) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().trimmed().isEmpty() || !label->pixmap().isNull()) continue;
      const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
      if (label->wordWrap()) {
        check(label, label->heightForWidth(label->width()) <= label->height() + 1, label->text());
      } else {
        check(label, singleLineWidth(label) <= room.width() - qMax(label->indent(), 0) + 1 &&
                         label->fontMetrics().height() <= room.height() + 1,
              label->text());
      }
      continue;
    }
    if (auto* field = qobject_cast<VeskTextField*>(w)) {
      const QLineEdit* edit = field->lineEdit();
      check(field, field->sizeHint().height() <= field->height() + 1 && edit->fontMetrics().height() <= edit->height() + 1,
            field->label());
      continue;
    }
    // Painted controls with a text of their own: a leaf, not an editor, a scrolling area or an icon.
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<QScrollBar*>(w) ||
        w->inherits("vesk::VeskIconButton") || !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) {
      continue;
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty()) continue;
    const QSize hint = w->sizeHint();
    check(w, !hint.isValid() || (hint.width() <= w->width() + 1 && hint.height() <= w->height() + 1),
          iface->text(QAccessible::Name));
  }
  return clipped;
}

}  // namespace vesk::testing
