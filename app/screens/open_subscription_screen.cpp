#include "app/screens/open_subscription_screen.h"

#include "app/screens/subscription_screen.h"
#include "app/widgets/navigation_stack.h"

namespace vesk {

void openSubscriptionScreen(QWidget* origin, std::shared_ptr<ApiService> api, std::function<void()> onChanged) {
  auto* stack = NavigationStack::of(origin);
  if (!stack) return;
  // The page's window title ("Подписка и оплата") is the title bar's.
  stack->push(new SubscriptionScreen(std::move(api), std::move(onChanged)));
}

}  // namespace vesk
