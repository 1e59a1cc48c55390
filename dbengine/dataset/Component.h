#pragma once
// The owner/owned-components base of sessions, databases and datasets.
//
// A component may be owned by another: the owner keeps a list of what it
// owns and frees it, last first, when it is freed itself, so an owner's
// lifetime bounds its components'. Notification tells an owner's components
// about each other coming and going, which lets a component drop a pointer
// to one that is being freed. Nothing is streamed in this system, so
// Loading() is always false and Loaded() is only there for components that
// finish their set-up in it.
//
// Not thread-safe: a component and its owner are used by one thread at a
// time (sessions serialise the engine's components through their lock).

#include <vector>

#include "platform/Exception.h"

namespace dbengine {

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const platform::AnsiString& Name() const { return FName; }
  virtual void SetName(const platform::AnsiString& name);

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises platform::Exception when i is out of range.
  TComponent* Components(int i) const;

  // Called on the owner and its other components when component is added to
  // or removed from the owner (opRemove also when it is being freed).
  virtual void Notification(TComponent* component, TOperation operation);

  bool Loading() const { return false; }
  bool Destroying() const { return FDestroying; }
  virtual void Loaded() {}

  // Moves this component to another owner (or to none).
  void ChangeOwner(TComponent* owner);

 protected:
  // Marks the component as being freed; derived destructors call it first so
  // that code run while they tear down sees Destroying() true.
  void SetDestroying() { FDestroying = true; }
  // Frees the owned components now (last first); ~TComponent calls it too,
  // but a derived destructor may need its components gone before it ends.
  void DestroyComponents();

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* FOwner = nullptr;
  platform::AnsiString FName;
  std::vector<TComponent*> FComponents;
  bool FDestroying = false;
};

}  // namespace dbengine
