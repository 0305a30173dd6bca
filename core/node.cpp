// List node operations shared by every list of the daemon.
#include "core/node.h"

#include <cstdio>

#include "core/kernel.h"

// A node linked twice would corrupt both lists: report it, then take it out.
void Node::release_if_linked(Node* next_node, Node* prev_node, void* object) {
  if (linked()) {
    printf("Node::%s()%p: %p,%p,%p (%p,%p,%p) already linked (%s)\n", "link",
           static_cast<void*>(this), static_cast<void*>(next), static_cast<void*>(prev), data,
           static_cast<void*>(next_node), object, static_cast<void*>(prev_node),
           task_name(task_self()));
    unlink();
  }
}

void Node::link(Node* next_node, Node* prev_node, void* object) {
  release_if_linked(next_node, prev_node, object);
  next = next_node;
  prev = prev_node;
  data = object;
}

void Node::unlink() {
  if (!linked()) return;
  prev->next = next;
  next->prev = prev;
  data = nullptr;
}

void Node::insert_before(Node* pos, Node* node, void* object) {
  node->release_if_linked(pos, pos->prev, object);
  Node* before = pos->prev;
  node->next = pos;
  node->prev = before;
  node->data = object;
  before->next = node;
  pos->prev = node;
}

void Node::append(Node* node, void* object) { insert_before(this, node, object); }
