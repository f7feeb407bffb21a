#include "WindowModel.h"

#include <algorithm>

namespace tulka::ui {

std::vector<Rect> arrangeChildren(const Rect& area, const std::vector<std::pair<Align, Rect>>& children) {
  std::vector<Rect> out(children.size());
  Rect free = area;
  for (Align pass : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client}) {
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i].first != pass) continue;
      const Rect& b = children[i].second;
      Rect r = free;
      switch (pass) {
        case Align::Top:
          r.height = std::min(b.height, free.height);
          free.top += r.height;
          free.height -= r.height;
          break;
        case Align::Bottom:
          r.height = std::min(b.height, free.height);
          r.top = free.top + free.height - r.height;
          free.height -= r.height;
          break;
        case Align::Left:
          r.width = std::min(b.width, free.width);
          free.left += r.width;
          free.width -= r.width;
          break;
        case Align::Right:
          r.width = std::min(b.width, free.width);
          r.left = free.left + free.width - r.width;
          free.width -= r.width;
          break;
        default:
          free.width = free.height = 0;
          break;
      }
      out[i] = r;
    }
  }
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i].first == Align::None) out[i] = children[i].second;
  return out;
}

Rect centredRect(const Rect& screen, int width, int height) {
  return {screen.left + (screen.width - width) / 2, screen.top + (screen.height - height) / 2, width, height};
}

WindowHandle WindowModel::addWindow(const WindowSpec& form, const Rect& screen) {
  Window w;
  w.handle = next_++;
  w.form = form;
  int width = form.clientWidth + 2 * form.borderWidth, height = form.clientHeight + 2 * form.borderWidth;
  w.outer = form.centred ? centredRect(screen, width, height) : Rect{form.left, form.top, width, height};
  WindowHandle h = w.handle;
  windows_[h] = std::move(w);
  return h;
}

ControlHandle WindowModel::addControl(WindowHandle window, const ControlSpec& form) {
  Window* w = this->window(window);
  if (!w) return 0;
  if (form.parent) {
    Control* p = control(form.parent);
    if (!p || p->window != window || p->form.kind != ControlKind::Panel) return 0;
  }
  Control c;
  c.handle = next_++;
  c.window = window;
  c.form = form;
  c.rect = form.bounds;
  c.text = form.text;
  ControlHandle h = c.handle;
  controls_[h] = std::move(c);
  w->controls.push_back(h);
  layOut(window, form.parent);
  return h;
}

void WindowModel::layOut(WindowHandle window, ControlHandle parent) {
  Window* w = this->window(window);
  Rect area{0, 0, w->form.clientWidth, w->form.clientHeight};
  if (parent) {
    const Control* p = control(parent);
    int bevel = p->form.bevelWidth;
    area = {bevel, bevel, std::max(0, p->rect.width - 2 * bevel), std::max(0, p->rect.height - 2 * bevel)};
  }
  std::vector<ControlHandle> siblings;
  std::vector<std::pair<Align, Rect>> specs;
  for (ControlHandle h : w->controls) {
    Control& c = controls_[h];
    if (c.form.parent != parent) continue;
    siblings.push_back(h);
    specs.emplace_back(c.form.align, c.form.bounds);
  }
  std::vector<Rect> rects = arrangeChildren(area, specs);
  for (size_t i = 0; i < siblings.size(); ++i) {
    Control& c = controls_[siblings[i]];
    bool moved = !(c.rect == rects[i]);
    c.rect = rects[i];
    // A panel that moved or changed size lays its own children out again.
    if (moved && c.form.kind == ControlKind::Panel) layOut(window, c.handle);
  }
}

void WindowModel::setBounds(WindowHandle window, const Rect& bounds) {
  Window* w = this->window(window);
  if (!w) return;
  w->form.clientWidth = bounds.width;
  w->form.clientHeight = bounds.height;
  w->outer = {bounds.left, bounds.top, bounds.width + 2 * w->form.borderWidth, bounds.height + 2 * w->form.borderWidth};
  layOut(window, 0);
}

void WindowModel::removeWindow(WindowHandle window) {
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  for (ControlHandle h : it->second.controls) controls_.erase(h);
  windows_.erase(it);
  activation_.erase(std::remove(activation_.begin(), activation_.end(), window), activation_.end());
}

WindowModel::Window* WindowModel::window(WindowHandle handle) {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowModel::Control* WindowModel::control(ControlHandle handle) {
  auto it = controls_.find(handle);
  return it == controls_.end() ? nullptr : &it->second;
}

const std::vector<ControlHandle>& WindowModel::controlsOf(WindowHandle window) {
  Window* w = this->window(window);
  return w ? w->controls : none_;
}

Rect WindowModel::clientRect(WindowHandle window) {
  Window* w = this->window(window);
  if (!w) return {};
  return {w->outer.left + w->form.borderWidth, w->outer.top + w->form.borderWidth, w->form.clientWidth,
          w->form.clientHeight};
}

Rect WindowModel::controlClientRect(ControlHandle handle) {
  Control* c = control(handle);
  if (!c) return {};
  Rect r = c->rect;
  for (ControlHandle p = c->form.parent; p;) {
    Control* pc = control(p);
    r.left += pc->rect.left;
    r.top += pc->rect.top;
    p = pc->form.parent;
  }
  return r;
}

void WindowModel::setVisible(WindowHandle window, bool visible) {
  Window* w = this->window(window);
  if (!w) return;
  w->visible = visible;
  if (visible) {
    // A window that is shown puts the focus on its first control that takes it.
    if (!w->focus)
      for (ControlHandle h : w->controls)
        if (controls_[h].form.kind == ControlKind::Edit) {
          w->focus = h;
          break;
        }
    activate(window);
  } else {
    w->focus = 0;
    activation_.erase(std::remove(activation_.begin(), activation_.end(), window), activation_.end());
  }
}

void WindowModel::activate(WindowHandle window) {
  Window* w = this->window(window);
  if (!w || !w->visible) return;
  activation_.erase(std::remove(activation_.begin(), activation_.end(), window), activation_.end());
  activation_.push_back(window);
}

WindowHandle WindowModel::active() const { return activation_.empty() ? 0 : activation_.back(); }

WindowHandle WindowModel::find(const std::string& className, const std::string& caption) const {
  for (const auto& [h, w] : windows_)
    if (w.form.className == className && (caption.empty() || w.form.caption == caption)) return h;
  return 0;
}

}  // namespace tulka::ui
