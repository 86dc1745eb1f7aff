/*
 * Implements the intrusive AVL tree without recursion. Insert and delete record the links they
 * pass on a fixed link stack and then pop it, so rebalancing runs from the deepest changed link up
 * to the root, fixing heights and rotating on the way. Walks keep the same kind of stack for links
 * still to visit, while destroy needs none because it flattens left subtrees by rotation. Every
 * change writes through a link (the root field or a child field), so a rotation replaces a
 * subtree's top node in place.
 */
#include "runtime/ground/avl.h"

#include "runtime/ground/avl_node_stack.h"
#include "runtime/ground/tirvo_assert.h"

#include <cstddef>

namespace {

// An empty subtree counts as height 0, so a leaf at height 1 is exactly one above it.
int32_t height(const qle_avl_node *n) {
    return n ? n->height : 0;
}

int32_t max32(int32_t a, int32_t b) {
    return a > b ? a : b;
}

// Restores the height rules at the node held by `link`, rotating once or
// twice when one subtree is more than one level higher than the other.
void rebalance(qle_avl_node **link) {
    qle_avl_node *n = *link;
    int32_t lh = height(n->left);
    int32_t rh = height(n->right);
    // Left side two higher, e.g. lh 3 and rh 1. When the left child's inner (right) subtree is the
    // taller one, a single rotation would leave the imbalance, so the grandchild lr is lifted over
    // both instead.
    if (lh > rh + 1) {
        qle_avl_node *l = n->left;
        if (height(l->right) > height(l->left)) {
            qle_avl_node *lr = l->right;
            n->left = lr->right;
            l->right = lr->left;
            lr->left = l;
            lr->right = n;
            // With lh 3 and rh 1, n and l both end at height 2 and lr at 3.
            n->height = l->height = rh + 1;
            lr->height = rh + 2;
            *link = lr;
        } else {
            // Single right rotation: l rises and n takes l's right subtree; with l's subtrees at 2
            // and 1, h is 1, so n gets 2 and l gets 3.
            int32_t h = height(l->right);
            n->left = l->right;
            l->right = n;
            n->height = h + 1;
            l->height = h + 2;
            *link = l;
        }
    } else if (rh > lh + 1) {
        // Mirror of the left case, with the right side two higher.
        qle_avl_node *r = n->right;
        if (height(r->left) > height(r->right)) {
            qle_avl_node *rl = r->left;
            n->right = rl->left;
            r->left = rl->right;
            rl->right = r;
            rl->left = n;
            n->height = r->height = lh + 1;
            rl->height = lh + 2;
            *link = rl;
        } else {
            int32_t h = height(r->left);
            n->right = r->left;
            r->left = n;
            n->height = h + 1;
            r->height = h + 2;
            *link = r;
        }
    } else {
        // No rotation needed: only the height is refreshed, which is how ancestors above a change
        // learn their subtrees' new heights.
        n->height = max32(lh, rh) + 1;
    }
}

void rebalance_path(avl_node_stack *stack) {
    // Links come off deepest first, so each node is handled after its children.
    while (qle_avl_node **link = avl_node_stack_pop(stack))
        rebalance(link);
}

int preorder(qle_avl_tree *tree, qle_avl_walk_fn fn, void *user, bool reverse) {
    avl_node_stack stack;
    avl_node_stack_clear(&stack);
    if (!tree->root)
        return 0;
    // Even a one-node tree needs a stack slot for the root link.
    if (avl_node_stack_push(&stack, &tree->root) != 0)
        return QLE_AVL_TOO_DEEP;
    while (qle_avl_node **link = avl_node_stack_pop(&stack)) {
        qle_avl_node *n = *link;
        int rc = fn(tree, n, user);
        if (rc != 0)
            return rc;
        // The second child is pushed last and so popped first: left before right for a forward
        // walk, right before left for the reverse one.
        qle_avl_node **first = reverse ? &n->left : &n->right;
        qle_avl_node **second = reverse ? &n->right : &n->left;
        if (*first && avl_node_stack_push(&stack, first) != 0)
            return QLE_AVL_TOO_DEEP;
        if (*second && avl_node_stack_push(&stack, second) != 0)
            return QLE_AVL_TOO_DEEP;
    }
    return 0;
}

// Each child must sit one or two levels below its parent, and two children may differ by at most
// one.
int check_node(qle_avl_tree *, qle_avl_node *n, void *) {
    if (n->left && (n->height - n->left->height < 1 || n->height - n->left->height > 2))
        return QLE_AVL_INVALID;
    if (n->right && (n->height - n->right->height < 1 || n->height - n->right->height > 2))
        return QLE_AVL_INVALID;
    if (n->left && n->right) {
        int32_t d = n->left->height - n->right->height;
        if (d > 1 || d < -1)
            return QLE_AVL_INVALID;
    }
    return 0;
}

} // namespace

void qle_avl_tree_init(qle_avl_tree *tree, qle_avl_cmp_fn cmp) {
    TIRVO_ASSERT_TEXT(tree != nullptr, "tree");
    tree->root = nullptr;
    tree->cmp = cmp;
}

void qle_avl_node_init(qle_avl_node *node) {
    TIRVO_ASSERT_TEXT(node != nullptr, "node");
    node->left = nullptr;
    node->right = nullptr;
    node->height = 1;
}

int qle_avl_tree_insert(qle_avl_tree *tree, qle_avl_node *newnode) {
    TIRVO_ASSERT_TEXT(tree != nullptr, "tree");
    TIRVO_ASSERT_TEXT(newnode != nullptr, "newnode");
    avl_node_stack stack;
    avl_node_stack_clear(&stack);
    // Ancestor links are pushed on the way down and nothing is written until an empty link is
    // found, so a duplicate or a full stack leaves the tree unchanged.
    qle_avl_node **link = &tree->root;
    while (*link) {
        int c = tree->cmp(qle_avl_payload(newnode), qle_avl_payload(*link));
        if (c == 0)
            return QLE_AVL_DUPLICATE;
        if (avl_node_stack_push(&stack, link) != 0)
            return QLE_AVL_TOO_DEEP;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    *link = newnode;
    // The new leaf's own link is not pushed; its height is already 1 from node init, and
    // rebalancing starts at its parent.
    rebalance_path(&stack);
    return 0;
}

qle_avl_node *qle_avl_tree_find(const qle_avl_tree *tree, const void *key) {
    TIRVO_ASSERT_TEXT(tree != nullptr, "tree");
    TIRVO_ASSERT_TEXT(tree->cmp != nullptr, "tree->cmp");
    qle_avl_node *n = tree->root;
    while (n) {
        int c = tree->cmp(key, qle_avl_payload(n));
        if (c == 0)
            return n;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

qle_avl_node *qle_avl_tree_delete(qle_avl_tree *tree, const void *key) {
    avl_node_stack stack;
    avl_node_stack_clear(&stack);
    qle_avl_node **link = &tree->root;
    while (*link) {
        int c = tree->cmp(key, qle_avl_payload(*link));
        if (c == 0)
            break;
        // A full stack stops the search before any change and gives null, the same result as a
        // missing key.
        if (avl_node_stack_push(&stack, link) != 0)
            return nullptr;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    qle_avl_node *n = *link;
    if (!n)
        return nullptr;
    // Three cases: no right child; a right child with no left child, which takes n's place; or the
    // leftmost node below the right child, the in-order successor, moves into n's place.
    qle_avl_node *r = n->right;
    if (!r) {
        *link = n->left;
    } else if (!r->left) {
        // r takes over n's left subtree, and its link is pushed so its height and balance are
        // checked.
        r->left = n->left;
        r->height = max32(height(n->left) + 1, r->height);
        *link = r;
        TIRVO_ASSERT_TEXT(avl_node_stack_push(&stack, link) == 0, "r == 0");
    } else {
        // The successor S is the leftmost node below R; SP is its parent.
        // Record the links from R.left down to SP so that their heights are
        // recomputed after S has moved into N's place.
        avl_node_stack path;
        avl_node_stack_clear(&path);
        qle_avl_node **sp_link = &r->left;
        qle_avl_node *sparent = r;
        while ((*sp_link)->left) {
            TIRVO_ASSERT_TEXT(avl_node_stack_push(&path, sp_link) == 0, "r == 0");
            sparent = *sp_link;
            sp_link = &(*sp_link)->left;
        }
        qle_avl_node *successor = *sp_link;
        TIRVO_ASSERT_TEXT(sparent != nullptr, "sparent");
        TIRVO_ASSERT_TEXT(successor != nullptr, "successor");
        TIRVO_ASSERT_TEXT(!successor->left, "!successor->left");
        // The successor's right subtree fills its old place under sparent.
        sparent->left = successor->right;
        sparent->height = max32(height(sparent->left), height(sparent->right)) + 1;
        successor->left = n->left;
        successor->right = n->right;
        // This height is only a starting value; rebalance_path recomputes it from the children.
        successor->height = n->height;
        *link = successor;
        // Pushed top-down: the successor's link, its right link (now holding r), then the path
        // from r's left child down. Popping reverses this order, so the nodes above sparent are
        // repaired bottom-up before r and the successor.
        TIRVO_ASSERT_TEXT(avl_node_stack_push(&stack, link) == 0, "r == 0");
        TIRVO_ASSERT_TEXT(avl_node_stack_push(&stack, &successor->right) == 0, "r == 0");
        for (int i = 0; i <= path.top; ++i)
            TIRVO_ASSERT_TEXT(avl_node_stack_push(&stack, path.links[i]) == 0, "r == 0");
    }
    rebalance_path(&stack);
    return n;
}

int qle_avl_tree_walk(qle_avl_tree *tree, qle_avl_walk_fn fn, void *user) {
    avl_node_stack stack;
    avl_node_stack_clear(&stack);
    // In-order walk: push each link while going left; at a null, pop a node, visit it, then
    // continue in its right subtree.
    qle_avl_node **link = &tree->root;
    for (;;) {
        if (*link) {
            if (avl_node_stack_push(&stack, link) != 0)
                return QLE_AVL_TOO_DEEP;
            link = &(*link)->left;
            continue;
        }
        qle_avl_node **top = avl_node_stack_pop(&stack);
        if (!top)
            return 0;
        qle_avl_node *n = *top;
        int rc = fn(tree, n, user);
        if (rc != 0)
            return rc;
        link = &n->right;
    }
}

int qle_avl_tree_walk_preorder(qle_avl_tree *tree, qle_avl_walk_fn fn, void *user) {
    return preorder(tree, fn, user, false);
}

int qle_avl_tree_walk_preorder_reverse(qle_avl_tree *tree, qle_avl_walk_fn fn, void *user) {
    return preorder(tree, fn, user, true);
}

void qle_avl_tree_destroy(qle_avl_tree *tree, qle_avl_destructor_fn node_destructor) {
    TIRVO_ASSERT_TEXT(tree != nullptr, "tree");
    TIRVO_ASSERT_TEXT(node_destructor != nullptr, "node_destructor");
    qle_avl_node *cur = tree->root;
    while (cur) {
        // A right rotation at cur: l rises and cur becomes l's right child, so the left path
        // shrinks with no stack. A node without a left child is the smallest one remaining, so it
        // is handed out and the loop moves right.
        if (qle_avl_node *l = cur->left) {
            cur->left = l->right;
            l->right = cur;
            cur = l;
        } else {
            qle_avl_node *next = cur->right;
            node_destructor(cur);
            cur = next;
        }
    }
    tree->root = nullptr;
}

int qle_avl_tree_check(qle_avl_tree *tree) {
    // Any non-zero walk result, including a too-deep error, is reported as 0.
    return qle_avl_tree_walk_preorder(tree, check_node, nullptr) == 0 ? 1 : 0;
}
