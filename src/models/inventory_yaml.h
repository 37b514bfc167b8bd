#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Cancellation;

// A strict reader of the YAML that static inventories are written in, and of no more: block
// mappings and sequences by indentation, plain, single- and double-quoted scalars on one line,
// literal and folded block scalars, comments, empty and null values, `{}`, and tags (kept for the
// caller, as `!vault` marks an encrypted value). Everything else is refused with its line rather
// than guessed at: anchors and aliases, merge keys, explicit keys, flow collections other than
// `{}`, directives, a second document, a value that goes on over more lines, a tab in an
// indentation. Scalars stay text: whether a plain one is a number or a boolean is for the caller.
//
// The text may be hostile: nesting stops at kMaxDepth and one document holds at most kMaxNodes
// values, so neither the stack nor the memory grows with what a file asks for; the caller bounds
// the bytes.
class InventoryYaml {
public:
    static constexpr int kMaxDepth = 64;
    static constexpr qsizetype kMaxNodes = 1000000;

    struct Node {
        enum class Kind { null, scalar, mapping, sequence };
        Kind kind = Kind::null;
        QString key;        // in a mapping: the key it stands under
        QString text;       // a scalar's text
        bool plain = false; // a scalar written without quotes or block indicator
        QString tag;        // "!vault", "!!str", ...; empty without one
        int line = 0;       // of its key in a mapping, else where it starts; from 1
        // A mapping's values in the order of their keys (each key once) or a sequence's items.
        std::vector<Node> children;

        bool isMapping() const { return kind == Kind::mapping; }
        bool isNull() const { return kind == Kind::null; }
        // The value under `key` in a mapping; none when it has no such key.
        const Node *value(const QString &key) const;
    };

    struct Result {
        // The document (a null node when it holds nothing); none when the text is refused.
        std::optional<Node> document;
        // Why it is refused: "line 3: anchors (&name) are not read".
        QString error;
        // What was read in a way worth telling: a key given twice in one mapping (the last wins).
        QStringList notes;
        bool cancelled = false;
    };
    // A cancel stops the reading soon; the result then holds no document.
    static Result read(const QByteArray &bytes, const Cancellation *cancel = nullptr);
};
