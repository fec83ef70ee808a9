/*
 * Holds a fixed plan list, built on first use and shared by every includer, and looks plans up by
 * id.
 */
#pragma once

#include <string>
#include <vector>

namespace vesk::dev {

struct Plan {
  std::string id;
  std::string name;
  int days;
  std::string priceRub;  // JSON number texts
  std::string priceUsdt;
  std::string priceTon;
};

inline const std::vector<Plan>& planCatalog() {
  static const std::vector<Plan> plans = {
      {"7d", "7 дней", 7, "99", "1.2", "0.35"},
      {"30d", "30 дней", 30, "299", "3.5", "1"},
      {"365d", "365 дней", 365, "2490", "29", "8.5"},
  };
  return plans;
}

// The pointer stays valid until program exit; an unknown id gives null, so check before use.
inline const Plan* findPlan(const std::string& id) {
  for (const Plan& plan : planCatalog()) {
    if (plan.id == id) return &plan;
  }
  return nullptr;
}

}  // namespace vesk::dev
