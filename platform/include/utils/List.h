// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A circular doubly linked list with a sentinel node, whose layout other libraries rely on.
#pragma once

#include <stddef.h>

namespace android {

// The list object is a vtable pointer followed by the pointer to the sentinel node; each node
// holds the value, then the previous and the next node. Code compiled on either side of a
// library boundary walks and rewrites these nodes directly, so neither layout may change.
template <typename T>
class List {
protected:
    class _Node {
    public:
        explicit _Node(const T& val) : mVal(val) {}
        ~_Node() {}
        T& getRef() { return mVal; }
        const T& getRef() const { return mVal; }
        _Node* getPrev() const { return mpPrev; }
        _Node* getNext() const { return mpNext; }
        void setVal(const T& val) { mVal = val; }
        void setPrev(_Node* prev) { mpPrev = prev; }
        void setNext(_Node* next) { mpNext = next; }

    private:
        friend class List;
        T mVal;
        _Node* mpPrev = nullptr;
        _Node* mpNext = nullptr;
    };

    template <typename Ref, typename Ptr, typename NodePtr>
    class Iterator {
    public:
        Iterator() : mpNode(nullptr) {}
        explicit Iterator(NodePtr node) : mpNode(node) {}
        // A mutable iterator converts to a constant one.
        template <typename R, typename P, typename N>
        Iterator(const Iterator<R, P, N>& other) : mpNode(other.getNode())
        {
        }

        Ref operator*() const { return mpNode->getRef(); }
        Ptr operator->() const { return &mpNode->getRef(); }
        bool operator==(const Iterator& o) const { return mpNode == o.mpNode; }
        bool operator!=(const Iterator& o) const { return mpNode != o.mpNode; }
        Iterator& operator++()
        {
            mpNode = mpNode->getNext();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before(*this);
            mpNode = mpNode->getNext();
            return before;
        }
        Iterator& operator--()
        {
            mpNode = mpNode->getPrev();
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator before(*this);
            mpNode = mpNode->getPrev();
            return before;
        }
        NodePtr getNode() const { return mpNode; }

    private:
        NodePtr mpNode;
    };

public:
    // Bytes of one node: the value, then the previous and the next pointer.
    static constexpr size_t kNodeSize = sizeof(_Node);
    static constexpr size_t kNodePrevOffset = offsetof(_Node, mpPrev);
    static constexpr size_t kNodeNextOffset = offsetof(_Node, mpNext);

    typedef Iterator<T&, T*, _Node*> iterator;
    typedef Iterator<const T&, const T*, const _Node*> const_iterator;

    List() { prep(); }
    List(const List& src)
    {
        prep();
        insert(begin(), src.begin(), src.end());
    }
    virtual ~List()
    {
        clear();
        delete mpMiddle;
    }

    List& operator=(const List& right)
    {
        if (this != &right) {
            clear();
            insert(begin(), right.begin(), right.end());
        }
        return *this;
    }

    bool empty() const { return mpMiddle->getNext() == mpMiddle; }
    size_t size() const
    {
        size_t n = 0;
        for (const_iterator it = begin(); it != end(); ++it)
            n++;
        return n;
    }

    iterator begin() { return iterator(mpMiddle->getNext()); }
    const_iterator begin() const { return const_iterator(const_cast<const _Node*>(mpMiddle->getNext())); }
    iterator end() { return iterator(mpMiddle); }
    const_iterator end() const { return const_iterator(const_cast<const _Node*>(mpMiddle)); }

    void push_front(const T& val) { insert(begin(), val); }
    void push_back(const T& val) { insert(end(), val); }

    // Inserts a copy of val before posn; the new node is allocated with the global operator new.
    iterator insert(iterator posn, const T& val)
    {
        _Node* next = posn.getNode();
        _Node* node = new _Node(val);
        node->mpPrev = next->mpPrev;
        node->mpNext = next;
        next->mpPrev->mpNext = node;
        next->mpPrev = node;
        return iterator(node);
    }

    void insert(iterator posn, const_iterator first, const_iterator last)
    {
        for (; first != last; ++first)
            insert(posn, *first);
    }

    // Unlinks and deletes the node at posn; returns the iterator to the node after it.
    iterator erase(iterator posn)
    {
        _Node* node = posn.getNode();
        _Node* next = node->mpNext;
        node->mpPrev->mpNext = next;
        next->mpPrev = node->mpPrev;
        delete node;
        return iterator(next);
    }

    iterator erase(iterator first, iterator last)
    {
        while (first != last)
            first = erase(first);
        return last;
    }

    void clear()
    {
        _Node* node = mpMiddle->mpNext;
        while (node != mpMiddle) {
            _Node* next = node->mpNext;
            delete node;
            node = next;
        }
        mpMiddle->mpPrev = mpMiddle;
        mpMiddle->mpNext = mpMiddle;
    }

private:
    void prep()
    {
        mpMiddle = new _Node(T());
        mpMiddle->mpPrev = mpMiddle;
        mpMiddle->mpNext = mpMiddle;
    }

    _Node* mpMiddle;
};

} // namespace android
