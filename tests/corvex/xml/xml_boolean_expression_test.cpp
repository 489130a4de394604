/*
 * Tests an evaluator that walks a rule written as XML elements and returns a bool. AND, OR and NOT
 * nodes combine their children; the other operators compare the lhs and rhs attributes. A node is
 * looked up by its element name, and an expr node then by its operator attribute; what cannot be
 * resolved raises an exception that quotes the node. The evaluate() and failure() helpers cover
 * the plain class, and a subclass then adds nodes, changes results and substitutes operands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvex/xml/xml_boolean_expression.h"
#include "corvex/xml/xml_handler_base.h"

namespace {

using Xml::XmlBooleanExpression;
using Xml::XmlHandlerBase;
using Xml::XmlHandlerElement;

bool evaluate(const std::string& rule) {
    XmlHandlerBase doc;
    doc.parse(rule);
    // The expression gets a pointer into doc's tree, so doc has to live until evaluate() has
    // returned.
    XmlBooleanExpression expression(&doc.getElement("/"));
    return expression.evaluate();
}

// Returns the exception text, or a marker if the rule was accepted, so a rule that should fail but
// does not shows up as a plain text mismatch. Other exception types pass through and fail the
// test.
std::string failure(const std::string& rule) {
    XmlHandlerBase doc;
    doc.parse(rule);
    XmlBooleanExpression expression(&doc.getElement("/"));
    try {
        expression.evaluate();
    } catch (const XmlBooleanExpression::MalformedExpressionException& e) {
        return e.what();
    }
    return "(evaluated)";
}

// Operands with a known result, 1 eq 1 and 1 eq 2, from which the compound rules are built.
const std::string T = "<expr operator='eq' lhs='1' rhs='1'/>";
const std::string F = "<expr operator='eq' lhs='1' rhs='2'/>";

TEST(XmlBooleanExpression, EvaluatesOperatorsAndComparisons) {
    struct Case {
        std::string rule;
        bool expected;
    };
    // Ordering operators work on numbers: 9 lt 10 holds, though as text "9" sorts after "10". Text
    // without a leading number reads as 0, so 'abc' ge 0 holds, and ' 2x' reads as 2. eq and ne
    // compare text, so '1.0' and '1' differ although 2 le 2.0 holds. An empty operand is accepted
    // as long as the attribute is there.
    const Case cases[] = {
        {"<expr operator='lt' lhs='9' rhs='10'/>", true},
        {"<expr operator='lt' lhs='10' rhs='9'/>", false},
        {"<expr operator='gt' lhs='10' rhs='9'/>", true},
        {"<expr operator='le' lhs='2' rhs='2.0'/>", true},
        {"<expr operator='ge' lhs='abc' rhs='0'/>", true},
        {"<expr operator='ge' lhs=' 2x' rhs='2'/>", true},
        // Out of range reads as the largest number of its sign, not as 0.
        {"<expr operator='gt' lhs='1e999' rhs='5'/>", true},
        {"<expr operator='lt' lhs='-1e999' rhs='-5'/>", true},
        {"<expr operator='eq' lhs='1.0' rhs='1'/>", false},
        {"<expr operator='eq' lhs='Same' rhs='Same'/>", true},
        {"<expr operator='ne' lhs='a' rhs='A'/>", true},
        {"<expr operator='ne' lhs='' rhs=''/>", false},
        {"<expr operator='AND'>" + T + T + T + "</expr>", true},
        {"<expr operator='AND'>" + T + F + T + "</expr>", false},
        {"<expr operator='OR'>" + F + F + "</expr>", false},
        {"<expr operator='OR'>" + F + T + "</expr>", true},
        {"<expr operator='NOT'>" + F + "</expr>", true},
        {"<expr operator='NOT'><expr operator='OR'>" + F + T + "</expr></expr>", false},
        // A node named after a handler, with the matching operator.
        {"<AND operator='AND'>" + T + T + "</AND>", true},
        {"<NOT operator='NOT'>" + T + "</NOT>", false},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.rule), c.expected) << c.rule;
}

TEST(XmlBooleanExpression, MalformedRulesNameTheFault) {
    const std::string M = "malformed XML expression tag detected\n\t";
    struct Case {
        std::string rule;
        std::string what;
    };
    // AND with one operand and NOT with two are refused. Operator names are case-sensitive, and an
    // absent one is quoted as a blank name on expr but reported as missing on a node called NOT.
    // The quoted node is printed anew from the tree, so its quotes are double although the rule
    // was written with single ones.
    const Case cases[] = {
        {"<expr operator='AND'><expr operator='eq' lhs='1' rhs='1'/></expr>",
         M + "Unexpected/missing expression operand at <expr operator=\"AND\">\n"
             "\t<expr operator=\"eq\" lhs=\"1\" rhs=\"1\" />\n</expr>\n"},
        {"<expr operator='NOT'>" + T + T + "</expr>",
         M + "Unexpected/missing expression operand at <expr operator=\"NOT\">\n"
             "\t<expr operator=\"eq\" lhs=\"1\" rhs=\"1\" />\n\t<expr operator=\"eq\" lhs=\"1\" rhs=\"1\" />\n</expr>\n"},
        {"<expr operator='and'>" + T + T + "</expr>",
         M + "Unexpected operator < and > in tag <expr> in expression"},
        {"<expr lhs='1' rhs='1'/>", M + "Unexpected operator <  > in tag <expr> in expression"},
        {"<expr operator='eq' lhs='1'/>",
         M + "Unexpected/missing expression operand at <expr operator=\"eq\" lhs=\"1\" />\n"},
        {"<NOT>" + T + "</NOT>",
         M + "Unexpected/missing expression operator at <NOT>\n\t<expr operator=\"eq\" lhs=\"1\" rhs=\"1\" />\n</NOT>\n"},
        {"<foo/>", M + "Unexpected node <foo> in expression"},
        // No short-circuit: the second operand is looked at after the first decided.
        {"<expr operator='OR'>" + T + "<foo/></expr>", M + "Unexpected node <foo> in expression"},
        {"<expr operator='AND'>" + F + "<bar/></expr>", M + "Unexpected node <bar> in expression"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.rule), c.what) << c.rule;
}

TEST(XmlBooleanExpression, NullElementIsAnUnexpectedNode) {
    // The null element has an empty name, hence "<>" in the message. A failed lookup can thus be
    // passed on and ends in the usual exception.
    XmlBooleanExpression expression(&XmlHandlerElement::nullElement());
    try {
        expression.evaluate();
        FAIL() << "evaluated";
    } catch (const XmlBooleanExpression::MalformedExpressionException& e) {
        EXPECT_EQ(std::string(e.what()), "malformed XML expression tag detected\n\tUnexpected node <> in expression");
    }
}

// A subclass that adds nodes, counts evaluations through a result handler
// and resolves operands from a table.
class CountingExpression : public XmlBooleanExpression {
public:
    explicit CountingExpression(XmlHandlerElement* rule) : XmlBooleanExpression(rule) {
        // Keys are element names for handlers, and element names or operators for result handlers.
        // A result handler runs after the node has been evaluated, and what it returns takes the
        // place of the result.
        registerHandler("always", this, &CountingExpression::always);
        registerResultHandler("expr", this, &CountingExpression::record);
        registerResultHandler("eq", this, &CountingExpression::recordEq);
        // Writes to the inherited table directly, which suits a node that needs no method of this
        // object.
        plainEvaluationHandlers_["never"] = [](XmlHandlerElement&) { return false; };
    }
    // Called for the operands of a comparison before they are compared. Text other than "$v" must
    // be returned unchanged, or literals such as "4" would be lost.
    std::string resolveSymbol(const std::string& symbol) override {
        resolved.push_back(symbol);
        return symbol == "$v" ? "5" : symbol;
    }
    bool always(XmlHandlerElement&) { return true; }
    bool record(XmlHandlerElement& element, bool value) {
        // Logs lhs as it is written in the rule, not as resolved, so "$v" appears here and not
        // "5". A node without the attribute logs an empty name.
        seen.push_back(element.getAttributeValue("lhs") + "=" + (value ? "1" : "0"));
        return value;
    }
    bool recordEq(XmlHandlerElement&, bool value) { return !value; }
    std::vector<std::string> seen;
    std::vector<std::string> resolved;
};

TEST(XmlBooleanExpression, SubclassesAddNodesResultHandlersAndSymbols) {
    XmlHandlerBase doc;
    // With $v as 5 the children give true, 5 > 4, 5 < 9 and false, so AND is false because of the
    // last one alone.
    doc.parse("<expr operator='AND'><always/><expr operator='gt' lhs='$v' rhs='4'/>"
              "<expr operator='lt' lhs='$v' rhs='9'/><never/></expr>");
    CountingExpression expression(&doc.getElement("/"));
    EXPECT_FALSE(expression.evaluate());
    // The name's result handler ("expr") wins over the operator's.
    EXPECT_EQ(expression.seen, (std::vector<std::string>{"$v=1", "$v=1", "=0"}));
    // lhs is resolved before rhs, and the comparisons run in document order.
    EXPECT_EQ(expression.resolved, (std::vector<std::string>{"$v", "4", "$v", "9"}));

    // Here the element itself is called eq, so no handler for its name stands in the way of
    // recordEq. Comparing "a" with "a" gives true, which is then turned round.
    XmlHandlerElement eqNode("eq", "");
    eqNode.addAttribute("operator", "eq");
    eqNode.addAttribute("lhs", "a");
    eqNode.addAttribute("rhs", "a");
    CountingExpression direct(&eqNode);
    EXPECT_FALSE(direct.evaluate());  // the "eq" result handler inverts
    eqNode.clear();
}

}  // namespace
