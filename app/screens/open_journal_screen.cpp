#include "app/screens/open_journal_screen.h"

#include "app/screens/journal_screen.h"
#include "app/widgets/navigation_stack.h"

namespace vesk {

void openJournalScreen(QWidget* within) {
  if (!within) return;
  NavigationStack* stack = qobject_cast<NavigationStack*>(within);
  if (!stack) stack = NavigationStack::of(within);
  if (!stack) stack = within->findChild<NavigationStack*>();
  if (!stack || qobject_cast<JournalScreen*>(stack->topPage())) return;
  stack->push(new JournalScreen);
}

}  // namespace vesk
