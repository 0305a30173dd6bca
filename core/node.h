// Intrusive doubly linked list node. A list head is a self-linked Node with
// null data; a member's data points at the object that holds it and is null
// exactly while the node is not in a list.
#pragma once

class Node {
public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node() { unlink(); }

  // Make this node a list head (self-linked, no data).
  void init_head() {
    next = this;
    prev = this;
    data = nullptr;
  }
  bool linked() const { return data != nullptr; }
  bool empty() const { return next == this; }

  // Store the three links. A node that is still linked is reported and taken
  // out of its old list first, so neither list is left pointing at it.
  void link(Node* next_node, Node* prev_node, void* object);
  void unlink();

  // Append `node` (holding `object`) at the tail of the list headed by this.
  void append(Node* node, void* object);
  // Insert `node` before `pos` (which may be the head: the tail).
  static void insert_before(Node* pos, Node* node, void* object);

  Node* next = nullptr;
  Node* prev = nullptr;
  void* data = nullptr;

private:
  void release_if_linked(Node* next_node, Node* prev_node, void* object);
};
