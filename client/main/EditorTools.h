#pragma once
// TEditorTools: the editor tools of the main window in one place: it
// creates their actions (found by name through the window's Action) and
// menus, and owns the three controllers that carry them out:
//
//   TLinkActions      jump links, bookmarks, flex fields, the editor's mouse
//                     hover and click, and the protection question;
//   TEditCommands     formatting, find and replace, clean-up commands;
//   TTextToolActions  translation and pinyin hints, the outside word
//                     processor, inserting a text file, Html ->Txt and the
//                     Chinese conversion;
//   TEditorNumbering  the numbering button and its menu;
//   TEditorMarginMarker the caret line's marker in the left margin;
//   TEditMenuCommands special paste, object properties, the edit menu's
//                     refresh, the editor's right-click menu, Tab and
//                     Shift+Tab.
//
// GUI thread only; the main window owns it and destroys it before its
// widgets.

#include <memory>

class QMenuBar;

namespace client {

class IPrompter;
class TEditCommands;
class TEditMenuCommands;
class TEditorMarginMarker;
class TEditorNumbering;
class TLinkActions;
class TQuillEditMainForm;
class TTextToolActions;

class TEditorTools {
 public:
  TEditorTools(TQuillEditMainForm& window, IPrompter& prompter);
  ~TEditorTools();
  TEditorTools(const TEditorTools&) = delete;
  TEditorTools& operator=(const TEditorTools&) = delete;

  TLinkActions& Links() { return *links_; }
  TEditCommands& Commands() { return *commands_; }
  TTextToolActions& TextTools() { return *textTools_; }
  TEditorNumbering& Numbering() { return *numbering_; }
  TEditorMarginMarker& MarginMarker() { return *marginMarker_; }
  TEditMenuCommands& EditMenu() { return *editMenu_; }

  // Enables the link editor's actions once its dialog is wired
  // (TLinkActions::OpenJumpLinkDialog).
  void JumpLinkDialogAvailable(bool available);

 private:
  void BuildActions();
  void BuildMenus(QMenuBar& bar);

  TQuillEditMainForm& window_;
  std::unique_ptr<TLinkActions> links_;
  std::unique_ptr<TEditCommands> commands_;
  std::unique_ptr<TTextToolActions> textTools_;
  std::unique_ptr<TEditorNumbering> numbering_;
  std::unique_ptr<TEditorMarginMarker> marginMarker_;
  std::unique_ptr<TEditMenuCommands> editMenu_;
};

}  // namespace client
