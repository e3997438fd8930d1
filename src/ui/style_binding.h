// Style bindings: one stored YGValue joined to the kit setters of one property, applied by unit
// when the binding's scope ends. UI-layer node building binds every box value this way.
//
// A moved-from binding applies nothing; a unit above auto applies nothing; an empty callable is
// skipped. Applying never changes the bound value. The bound node must outlive the binding.
#pragma once

#include <functional>

#include "ui/flexbox/flexbox.h"

class StyleBinding {
 public:
  explicit StyleBinding(const YGValue* value) : value_(value) {}
  StyleBinding(StyleBinding&& other) noexcept;
  StyleBinding(const StyleBinding&) = delete;
  StyleBinding& operator=(const StyleBinding&) = delete;
  StyleBinding& operator=(StyleBinding&&) = delete;
  ~StyleBinding() { Apply(); }

  // Each replaces the unit's callable and returns the binding for chaining.
  StyleBinding& OnUndefined(std::function<void()> fn) { onUndefined_ = std::move(fn); return *this; }
  StyleBinding& OnPoint(std::function<void(float)> fn) { onPoint_ = std::move(fn); return *this; }
  StyleBinding& OnPercent(std::function<void(float)> fn) { onPercent_ = std::move(fn); return *this; }
  StyleBinding& OnAuto(std::function<void()> fn) { onAuto_ = std::move(fn); return *this; }

 private:
  void Apply();

  const YGValue* value_;
  std::function<void()> onUndefined_;
  std::function<void(float)> onPoint_;
  std::function<void(float)> onPercent_;
  std::function<void()> onAuto_;
};

// The setter table: one binding per bound property of a node.
StyleBinding StyleBinding_Width(const YGValue* value, flexbox::Node* node);
StyleBinding StyleBinding_Height(const YGValue* value, flexbox::Node* node);
StyleBinding StyleBinding_MinWidth(const YGValue* value, flexbox::Node* node);
StyleBinding StyleBinding_MinHeight(const YGValue* value, flexbox::Node* node);
StyleBinding StyleBinding_MaxWidth(const YGValue* value, flexbox::Node* node);
StyleBinding StyleBinding_MaxHeight(const YGValue* value, flexbox::Node* node);
// Edges are the kit's edge numbers (0 left, 1 top, 2 right, 3 bottom).
StyleBinding StyleBinding_Position(const YGValue* value, flexbox::Node* node, int edge);
StyleBinding StyleBinding_Margin(const YGValue* value, flexbox::Node* node, int edge);
StyleBinding StyleBinding_Padding(const YGValue* value, flexbox::Node* node, int edge);
