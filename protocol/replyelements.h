// The names of the update reply's elements and attributes, as the update server writes them and
// the updater reads them:
//   <updates>
//     <request project="p" name="n" type="t"> <latest/> | <noSuchUpdate/> | <noSuchComponent/>
//       | <version>…</version> <description/> … <size/> <sha256/> <signature/>
//         <delta from="…"> <link/> <size/> <sha256/> <signature/> </delta> … </request>
//     <replySignature key="…" query="…" issued="…" expires="…">…</replySignature>
//   </updates>
#pragma once

class ReplyElements
{
public:
    static constexpr char Root[] = "updates";

    // One per component asked about, its identity in these attributes.
    static constexpr char Request[] = "request";
    static constexpr char ProjectAttribute[] = "project";
    static constexpr char NameAttribute[] = "name";
    static constexpr char TypeAttribute[] = "type";

    // The markers of a request answered without an offer.
    static constexpr char Latest[] = "latest";
    static constexpr char NoSuchUpdate[] = "noSuchUpdate";
    static constexpr char NoSuchComponent[] = "noSuchComponent";

    // The children of a request that offers an update.
    static constexpr char Version[] = "version";
    static constexpr char Description[] = "description";
    static constexpr char Copyrights[] = "copyrights";
    static constexpr char Author[] = "author";
    static constexpr char Webpage[] = "webpage";
    static constexpr char Email[] = "email";
    static constexpr char Changelog[] = "changelog";
    static constexpr char Link[] = "link";
    static constexpr char Critical[] = "critical";
    static constexpr char Timestamp[] = "timestamp";
    // What the publisher states about the package.
    static constexpr char Size[] = "size";
    static constexpr char Sha256[] = "sha256";
    static constexpr char Signature[] = "signature";
    // Zero or more, after the package's own elements: a package from the version named in the
    // attribute to the offered one, described by its own link, size, sha256 and signature.
    // Updaters that know no deltas pass them over as unknown elements.
    static constexpr char Delta[] = "delta";
    static constexpr char FromAttribute[] = "from";

    // The reply's signature, a child of the root after the requests: the signature as its text,
    // with the signing key (base64), the query digest and the two times as attributes.
    static constexpr char ReplySignature[] = "replySignature";
    static constexpr char KeyAttribute[] = "key";
    static constexpr char QueryAttribute[] = "query";
    static constexpr char IssuedAttribute[] = "issued";
    static constexpr char ExpiresAttribute[] = "expires";
};
