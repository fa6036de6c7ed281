// The names of a package manifest's elements, attributes and actions, as the package writer
// writes them and the updater reads them:
//   <package project="p" name="n" type="t" [from="version"]>
//     <file path="dir" name="file" action="add|remove|patch" [source="…" target="…"]/> …
//   </package>
#pragma once

class ManifestElements
{
public:
    // The package's identity, which must match its update's.
    static constexpr char Package[] = "package";
    static constexpr char ProjectAttribute[] = "project";
    static constexpr char NameAttribute[] = "name";
    static constexpr char TypeAttribute[] = "type";
    // A delta package's: the installed version that its patches apply to.
    static constexpr char FromAttribute[] = "from";

    // One instruction: the file named by path and name (NameAttribute) in the install root.
    static constexpr char File[] = "file";
    static constexpr char PathAttribute[] = "path";
    static constexpr char ActionAttribute[] = "action";
    // The actions, which the updater compares without regard to case; it passes over others.
    static constexpr char Add[] = "add";
    static constexpr char Remove[] = "remove";
    static constexpr char Patch[] = "patch";
    // A patch's SHA-256 digests (hexadecimal): of the installed file it applies to, and of the
    // file it makes.
    static constexpr char SourceAttribute[] = "source";
    static constexpr char TargetAttribute[] = "target";
};
