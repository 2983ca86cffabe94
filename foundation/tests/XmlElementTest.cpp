/*
 * Checks the XML element tree: tags that hold children and attributes, leaves that refuse
 * children, and the null element that failed lookups return. Most tests read the small tree from
 * makeTree, and their expected results depend on its positions, duplicate names and child order.
 * Lookups return references into that tree, so each test keeps the root's unique_ptr alive while
 * it uses them.
 */
#include "foundation/XmlElement.h"
#include "foundation/UtilException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using namespace Quarn::Xml;

// <config><channel id="1" id="2"><feed/><!--note--><feed name="b"/></channel><limits/></config>
std::unique_ptr<ElementTag> makeTree()
{
    auto root = std::make_unique<ElementTag>("config", 1, 8, "conn.xml");
    // Children and attributes are passed as raw pointers and add takes them over, so only the root
    // sits in a unique_ptr. The two ids and two feeds serve the tests on duplicates. The comment
    // lies between the feeds, which makes the second feed number 1 by name but position 2 among
    // all children.
    auto* channel = new ElementTag("channel", 12, 10, "conn.xml");
    channel->add(new Attribute("id", "1"));
    channel->add(new Attribute("id", "2"));
    channel->add(new ElementTag("feed", 13, 7));
    channel->add(new ElementComment("note", 14, 12));
    auto* second = new ElementTag("feed", 15, 7);
    second->add(new Attribute("name", "b"));
    channel->add(second);
    root->add(channel);
    root->add(new ElementTag("limits", 17, 9));
    return root;
}

TEST(XmlElement, LookupsOfMissingItemsNeverFail)
{
    const auto root = makeTree();
    // A miss gives a reference to a null element, not a null pointer or an exception, so callers
    // can chain lookups and test isNull once at the end.
    const Element& missing = root->child("nothing");
    EXPECT_TRUE(missing.isNull());
    EXPECT_TRUE(missing.children().empty());
    EXPECT_TRUE(missing.attributes().empty());
    EXPECT_EQ(missing.name(), "");
    EXPECT_EQ(missing.value(), "");
    EXPECT_EQ(missing.line(), 0);
    EXPECT_EQ(missing.column(), 0);
    // A chain through missing children lands on the same null element.
    const Element& deep = (*root)("nothing")("deeper")("deepest");
    EXPECT_EQ(&deep, &missing);
    EXPECT_FALSE(missing.hasAttribute("id"));
    EXPECT_TRUE(root->child(nullptr).isNull());
}

TEST(XmlElement, ChildByNameAndIndex)
{
    const auto root = makeTree();
    const Element& channel = root->child("channel");
    ASSERT_FALSE(channel.isNull());
    struct Case
    {
        const char* name;
        const char* childName;
        int index;
        bool found;
        const char* attributeName; // of the expected child, when it has one
    };
    // The index counts only children with the given name, from 0, and a negative one acts as 0. Of
    // the two feeds only the second has a "name" attribute, so its absence at index -5 shows that
    // the first was found.
    const Case cases[] = {
        {"first by default", "feed", 0, true, nullptr},
        {"second", "feed", 1, true, "name"},
        {"past the last", "feed", 2, false, nullptr},
        {"negative is the first", "feed", -5, true, nullptr},
        {"comment by its name", "!", 0, true, nullptr},
        {"case matters", "Feed", 0, false, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The call operator takes the same name and index as child, which is called directly after
        // the loop.
        const Element& e = channel(c.childName, c.index);
        EXPECT_EQ(e.isNull(), !c.found);
        if (c.found)
        {
            EXPECT_EQ(e.name(), c.childName);
            EXPECT_EQ(e.hasAttribute("name"), c.attributeName != nullptr);
        }
    }
    EXPECT_EQ(&channel.child("feed", 0), channel.children()[0]);
    EXPECT_EQ(&channel.child("feed", 1), channel.children()[2]);
}

TEST(XmlElement, CommentIsALeafChildNamedBang)
{
    const auto root = makeTree();
    const Elements& children = root->child("channel").children();
    // ASSERT ends the test on a wrong count, before children[1] could be read out of range.
    ASSERT_EQ(children.size(), 3u);
    const Element* comment = children[1];
    EXPECT_EQ(comment->name(), "!");
    EXPECT_EQ(comment->value(), "note");
    EXPECT_FALSE(comment->isNull());
    EXPECT_TRUE(comment->children().empty());
    EXPECT_TRUE(comment->child("x").isNull());
}

TEST(XmlElement, AttributesFirstOfDuplicatesWins)
{
    const auto root = makeTree();
    const Element& channel = root->child("channel");
    // The starting text shows whether a call wrote to its target: a hit overwrites it and a miss
    // leaves it alone.
    std::string value = "untouched";
    EXPECT_TRUE(channel.attribute("id", &value));
    EXPECT_EQ(value, "1");
    EXPECT_EQ(channel.requiredAttribute("id"), "1");
    // Both duplicates stay in the list; only the lookup by name prefers the first.
    EXPECT_EQ(channel.attributes().size(), 2u);
    EXPECT_TRUE(channel.hasAttribute("id"));
    EXPECT_FALSE(channel.hasAttribute("ID"));
    // With a null target the call just reports whether the attribute exists.
    EXPECT_TRUE(channel.attribute("id", nullptr));

    value = "untouched";
    EXPECT_FALSE(channel.attribute("port", &value));
    EXPECT_EQ(value, "untouched");

    // Leaves have no attributes and leave the target alone.
    ElementSimple leaf("leaf", 1, 1);
    EXPECT_FALSE(leaf.attribute("id", &value));
    EXPECT_FALSE(root->child("nothing").attribute("id", &value));
    EXPECT_EQ(value, "untouched");
}

TEST(XmlElement, RequiredAttributeNamesElementAndPosition)
{
    const auto root = makeTree();
    const Element& channel = root->child("channel");
    try
    {
        // The position in the message comes from the 12 and 10 given to the channel in makeTree,
        // so a change there must be made here too.
        channel.requiredAttribute("port");
        FAIL() << "no exception";
    }
    catch (const Quarn::Util::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Cannot find the required attribute 'port' of the element 'channel', line 12, column 10");
    }
    try
    {
        // The null element takes the same path and reports its empty name and zero position.
        root->child("nothing").requiredAttribute("id");
        FAIL() << "no exception";
    }
    catch (const Quarn::Util::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Cannot find the required attribute 'id' of the element '', line 0, column 0");
    }
}

TEST(XmlElement, FindIsDepthFirstPreOrder)
{
    const auto root = makeTree();
    struct Case
    {
        const char* name;
        const char* target;
        const Element* expected;
    };
    const Elements& channelChildren = root->child("channel").children();
    // Results are compared by address, since the two feeds share a name. Going down before going
    // across, the search meets config, channel, the first feed, the comment, the second feed and
    // then limits.
    const Case cases[] = {
        {"start itself", "config", root.get()},
        {"deeper before later sibling", "feed", channelChildren[0]},
        {"later sibling", "limits", root->children()[1]},
        {"comments take part", "!", channelChildren[1]},
        {"none", "absent", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Element::find(root.get(), c.target), c.expected);
    }
    EXPECT_EQ(Element::find(nullptr, "config"), nullptr);
    // The null element's name is empty, so a search for "" that starts there matches the start
    // itself.
    EXPECT_EQ(Element::find(&root->child("nothing"), ""), &root->child("nothing"));
}

TEST(XmlElement, LeavesRefuseChildrenAndTagsTakeThem)
{
    ElementSimple leaf("leaf", 3, 4);
    // The unique_ptr keeps the element through the two refused adds and gives it up only to the
    // tag that accepts it.
    std::unique_ptr<Element> orphan = std::make_unique<ElementTag>("orphan", 1, 1);
    EXPECT_FALSE(leaf.add(orphan.get())); // the caller keeps it
    EXPECT_TRUE(leaf.children().empty());

    ElementNull null;
    EXPECT_FALSE(null.add(orphan.get()));
    EXPECT_TRUE(null.isNull());

    ElementTag tag("tag", 1, 1);
    // The casts choose between the Element and Attribute overloads, and neither stores a null.
    EXPECT_FALSE(tag.add(static_cast<Element*>(nullptr)));
    tag.add(static_cast<Attribute*>(nullptr));
    EXPECT_TRUE(tag.attributes().empty());
    // From here the tag owns the element and orphan is empty.
    EXPECT_TRUE(tag.add(orphan.release()));
    ASSERT_EQ(tag.children().size(), 1u);
    EXPECT_EQ(tag.children()[0]->name(), "orphan");
}

TEST(XmlElement, ConstructionAndValue)
{
    ElementTag withSource("a", 2, 3, "file.xml");
    EXPECT_STREQ(withSource.source(), "file.xml");
    EXPECT_EQ(withSource.line(), 2);
    EXPECT_EQ(withSource.column(), 3);
    // A null source reads back as an empty text, the same as for the comment below, which is built
    // without one.
    ElementTag noSource("b", 1, 1, nullptr);
    EXPECT_STREQ(noSource.source(), "");
    ElementComment comment("text", 5, 6);
    EXPECT_STREQ(comment.source(), "");
    // Both overloads append, so a value can be collected in pieces: "ab" and then 'c' give "abc".
    withSource.addValue("ab");
    withSource.addValue('c');
    EXPECT_EQ(withSource.value(), "abc");

    Value v;
    EXPECT_EQ(v.value(), "");
    v.add("xy");
    v.add('z');
    EXPECT_EQ(v.value(), "xyz");

    Attribute a("k", "v");
    EXPECT_EQ(a.name(), "k");
    EXPECT_EQ(a.value(), "v");
}

}
