#include "app/screens/open_subscription_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/widgets/navigation_stack.h"

namespace vesk {

void openSubscriptionScreen(QWidget* origin, std::shared_ptr<ApiService>, std::function<void()>) {
  auto* stack = NavigationStack::of(origin);
  if (!stack) return;
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("subscriptionScreen"));
  page->setWindowTitle(QStringLiteral("Подписка"));
  new QVBoxLayout(page);
  stack->push(page);
}

}  // namespace vesk
