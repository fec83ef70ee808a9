#pragma once

class QWidget;

namespace vesk {

// Opens the connection journal as a full page on the window's navigation stack: the stack that holds
// `within`, or else the one inside it (so the window's root works too). Does nothing when the journal is
// already the top page or no stack is found. This is what the tray's "Журнал" calls.
void openJournalScreen(QWidget* within);

}  // namespace vesk
