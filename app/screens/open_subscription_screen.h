#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace vesk {

class ApiService;

// Opens the subscription and payment screen as a full page on the navigation stack that holds `origin`,
// with `api` and `onChanged` (called after a payment changed the subscription). Does nothing when
// `origin` is on no stack.
void openSubscriptionScreen(QWidget* origin, std::shared_ptr<ApiService> api, std::function<void()> onChanged);

}  // namespace vesk
