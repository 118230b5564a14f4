#pragma once
// A value the administrator may edit on a page: the value read from the node, the value shown (a
// field of the page's read-out, which the page owns), and whether the administrator touched it.
// A refresh loads what the node holds without undoing the administrator's typing; a commit sends
// only the values that differ from what was read.
namespace kelm::console {

template <class T>
class EditedValue {
 public:
  // Shows the field's current value, read as it is.
  explicit EditedValue(T& shown) : shown_(&shown), read_(shown) {}
  EditedValue(const EditedValue&) = delete;
  EditedValue& operator=(const EditedValue&) = delete;

  // The node's value: kept as read, and shown unless the administrator touched the field.
  void Load(const T& read) {
    read_ = read;
    if (!touched_) *shown_ = read;
  }
  // The administrator's value: shown, and kept over later loads.
  void Set(const T& value) {
    *shown_ = value;
    touched_ = true;
  }
  // Forgets the touch: the next load shows the node's value again.
  void Reset() { touched_ = false; }
  // The shown value reached the node: it is what was read from now on.
  void Sent() { read_ = *shown_; }

  bool touched() const { return touched_; }
  // Whether the shown value differs from what was read (or last sent).
  bool Changed() const { return !(*shown_ == read_); }
  const T& value() const { return *shown_; }
  const T& read() const { return read_; }

 private:
  T* shown_;
  T read_;
  bool touched_ = false;
};

}  // namespace kelm::console
