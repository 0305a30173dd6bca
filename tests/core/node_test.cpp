// The intrusive list node.
#include <gtest/gtest.h>

#include <string>

#include "core/node.h"

struct Item {
  Node node;
  int value;
};

static std::string walk(Node& head) {
  std::string s;
  for (Node* n = head.next; n != &head; n = n->next) s += std::to_string(static_cast<Item*>(n->data)->value);
  return s;
}

TEST(Node, AppendUnlinkAndRelinkOfALinkedNode) {
  Node head;
  head.init_head();
  Item a{{}, 1}, b{{}, 2}, c{{}, 3};
  head.append(&a.node, &a);
  head.append(&b.node, &b);
  head.append(&c.node, &c);
  EXPECT_EQ(walk(head), "123");

  b.node.unlink();
  b.node.unlink();  // unlinking an unlinked node does nothing
  EXPECT_EQ(walk(head), "13");
  EXPECT_FALSE(b.node.linked());

  // Appending a node that is still linked reports it and moves it, leaving
  // the list whole.
  testing::internal::CaptureStdout();
  head.append(&a.node, &a);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Node::link()", 0), 0u) << out;
  EXPECT_NE(out.find("already linked (_Kernel_)\n"), std::string::npos) << out;
  EXPECT_EQ(walk(head), "31");
  EXPECT_EQ(head.prev, &a.node);

  // The same through link() directly.
  testing::internal::CaptureStdout();
  c.node.link(&head, &head, &c);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("already linked"), std::string::npos);
  EXPECT_EQ(walk(head), "1");  // c was taken out before its links were stored
  c.node.data = nullptr;
}

TEST(Node, DestructorUnlinks) {
  Node head;
  head.init_head();
  {
    Item a{{}, 1};
    head.append(&a.node, &a);
  }
  EXPECT_TRUE(head.empty());
}
