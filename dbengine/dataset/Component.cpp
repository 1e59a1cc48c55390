#include "dbengine/dataset/Component.h"

#include <algorithm>
#include <string>

namespace dbengine {

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const platform::AnsiString& name) {
  FName = name;
}

TComponent* TComponent::Components(int i) const {
  if (i < 0 || i >= ComponentCount())
    throw platform::Exception("List index out of bounds (" + std::to_string(i) + ")");
  return FComponents[static_cast<size_t>(i)];
}

void TComponent::Notification(TComponent* component, TOperation operation) {}

void TComponent::ChangeOwner(TComponent* owner) {
  if (owner == FOwner) return;
  if (FOwner) FOwner->RemoveComponent(this);
  if (owner) owner->InsertComponent(this);
}

void TComponent::DestroyComponents() {
  // A component's destructor removes it from this list, so always free the
  // last one left; a destructor that frees a sibling is harmless too.
  while (!FComponents.empty()) {
    TComponent* last = FComponents.back();
    delete last;
  }
}

void TComponent::InsertComponent(TComponent* component) {
  component->FOwner = this;
  FComponents.push_back(component);
  Notification(component, TOperation::opInsert);
  for (TComponent* other : FComponents)
    if (other != component) other->Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(FComponents.begin(), FComponents.end(), component);
  if (it == FComponents.end()) return;
  FComponents.erase(it);
  component->FOwner = nullptr;
  // The others hear of it first so that none keeps a pointer to it.
  for (TComponent* other : std::vector<TComponent*>(FComponents))
    other->Notification(component, TOperation::opRemove);
  Notification(component, TOperation::opRemove);
}

}  // namespace dbengine
