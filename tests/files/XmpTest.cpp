// The XMP decoder and encoder against the image library's own (decode_xmp and encode_xmp,
// which its readers and writers call): every property of its table and names it does not
// know, in every form a packet gives them, the packets cameras, phones and editors write,
// and packets made at random from those pieces, each decoded over values an Exif block
// gave first; the packets its writers make from values.
#include "XmpCorpus.h"
#include "cli/files/Exif.h"
#include "cli/files/FormatNames.h"
#include "cli/files/Metadata.h"
#include "cli/files/Xmp.h"
#include "cli/files/imagelib/Oiio.h"

#include <OpenImageIO/tiffutils.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

// The names of the library's table of properties, and some it does not know.
const std::vector<std::string>& PropertyNames() {
    // Built on the first call and shared by the tests below. Two names, the ColorMode one and
    // "xmpMM:DerivedFrom", stand in it twice, so the random test draws them twice as often. The
    // tail mixes prefixes in other letter cases, such as "DC:SUBJECT", and a name with no prefix,
    // "Orientation", to try how names are matched.
    static const std::vector<std::string> names = {
        "GPano:CaptureSoftware", "GPano:CroppedAreaImageHeightPixels", "GPano:CroppedAreaImageWidthPixels",
        "GPano:CroppedAreaLeftPixels", "GPano:CroppedAreaTopPixels", "GPano:ExposureLockUsed",
        "GPano:FirstPhotoDate", "GPano:FullPanoHeightPixels", "GPano:FullPanoWidthPixels",
        "GPano:InitialCameraDolly", "GPano:InitialHorizontalFOVDegrees", "GPano:InitialViewHeadingDegrees",
        "GPano:InitialViewPitchDegrees", "GPano:InitialViewRollDegrees", "GPano:LargestValidInteriorRectHeight",
        "GPano:LargestValidInteriorRectLeft", "GPano:LargestValidInteriorRectTop",
        "GPano:LargestValidInteriorRectWidth", "GPano:LastPhotoDate", "GPano:PoseHeadingDegrees",
        "GPano:PosePitchDegrees", "GPano:PoseRollDegrees", "GPano:ProjectionType", "GPano:SourcePhotosCount",
        "GPano:StitchingSoftware", "GPano:UsePanoramaViewer", "Iptc4xmpCore:Ci", "Iptc4xmpCore:CiAdrCity",
        "Iptc4xmpCore:CiAdrCtry", "Iptc4xmpCore:CiAdrExtadr", "Iptc4xmpCore:CiAdrPcode",
        "Iptc4xmpCore:CiAdrRegion", "Iptc4xmpCore:CiEmailWork", "Iptc4xmpCore:CiTelWork",
        "Iptc4xmpCore:CiUrlWork", "Iptc4xmpCore:ContactInfoDetails", "Iptc4xmpCore:CountryCode",
        "Iptc4xmpCore:CreatorContactInfo", "Iptc4xmpCore:IntellectualGenre", "Iptc4xmpCore:Location",
        "Iptc4xmpCore:Scene", "Iptc4xmpCore:SubjectCode", "Iptc4xmpExt:PersonInImage", "aux:Firmware",
        "crs:AutoBrightness", "crs:AutoContrast", "crs:AutoExposure", "crs:AutoShadows", "crs:BlueHue",
        "crs:BlueSaturation", "crs:Brightness", "crs:CameraProfile", "crs:ChromaticAberrationB",
        "crs:ChromaticAberrationR", "crs:ColorNoiseReduction", "crs:Contrast", "crs:CropAngle",
        "crs:CropBottom", "crs:CropHeight", "crs:CropLeft", "crs:CropRight", "crs:CropTop", "crs:CropUnits",
        "crs:CropWidth", "crs:Exposure", "crs:GreenHue", "crs:GreenSaturation", "crs:HasCrop",
        "crs:HasSettings", "crs:LuminanceSmoothing", "crs:RawFileName", "crs:RedHue", "crs:RedSaturation",
        "crs:Saturation", "crs:ShadowTint", "crs:Shadows", "crs:Sharpness", "crs:Temperature", "crs:Tint",
        "crs:ToneCurve", "crs:ToneCurveName", "crs:Version", "crs:VignetteAmount", "crs:VignetteMidpoint",
        "crs:WhiteBalance", "dc:Creator", "dc:Description", "dc:Rights", "dc:format", "dc:keywords",
        "dc:subject", "dc:title", "exif:ColorSpace", "exif:PixelXDimension", "exif:PixelYDimension",
        "exifEX:PhotographicSensitivity", QUIVARA_XMP_IPTC("AuthorsPosition"), QUIVARA_XMP_IPTC("CaptionWriter"),
        QUIVARA_XMP_IPTC("Category"), QUIVARA_XMP_IPTC("City"), QUIVARA_XMP_IPTC("ColorMode"), QUIVARA_XMP_IPTC("Country"), QUIVARA_XMP_IPTC("Credit"),
        QUIVARA_XMP_IPTC("DateCreated"), QUIVARA_XMP_IPTC("DocumentAncestors"), QUIVARA_XMP_IPTC("Headline"), QUIVARA_XMP_IPTC("History"),
        QUIVARA_XMP_IPTC("ICCProfile"), QUIVARA_XMP_IPTC("Instructions"), QUIVARA_XMP_IPTC("Source"), QUIVARA_XMP_IPTC("State"),
        QUIVARA_XMP_IPTC("SupplementalCategories"), QUIVARA_XMP_IPTC("TransmissionReference"), QUIVARA_XMP_IPTC("Urgency"),
        "tiff:Artist", "tiff:Compression", "tiff:Copyright", "tiff:DateTime", "tiff:ImageDescription",
        "tiff:Make", "tiff:Model", "tiff:Orientation", "tiff:PhotometricInterpretation",
        "tiff:PlanarConfiguration", "tiff:ResolutionUnit", "tiff:Software", "tiff:XResolution",
        "tiff:YResolution", "tiff:subfiletype", "xmp:CreateDate", "xmp:CreatorTool", "xmp:Label",
        "xmp:MetadataDate", "xmp:ModifyDate", "xmp:Rating", "xmpMM:DerivedFrom", "xmpMM:DocumentID",
        "xmpMM:History", "xmpMM:InstanceID", "xmpMM:Manifest", "xmpMM:OriginalDocumentID", "xmpRights:Marked",
        "xmpRights:UsageTerms", "xmpRights:WebStatement",
        QUIVARA_XMP_IPTC("ColorMode"), "xmpMM:DerivedFrom", "u:x", "GIMP:TimeStamp", "aux:Lens", "crs:Exposure2012",
        "exif:ExposureTime", "exif:Flash", "Exif:Flash", "EXIF:MeteringMode", "exif:GPSLatitude", "exif:SubjectArea",
        "exif:ExifVersion", "exif:ImageWidth", "exif:MakerNote", "exif:LensSpecification", "Exif:Nothing",
        "rdf:about", "Orientation", "IPTC:City", "DC:SUBJECT", "TIFF:MAKE", "exifex:photographicsensitivity"};
    return names;
}

// One line of text per value, in the record's order, so that two records compare as lists of
// strings and a failure can be read. The element type, count, array and aggregate numbers are
// appended because 7 as a 16-bit number and 7 as an int must not pass as equal.
std::vector<std::string> Listed(const FileMetadata& m) {
    std::vector<std::string> out;
    for (const MetaValue& v : m.Values) {
        out.push_back(Describe(v) + fmt::format(" ({} x{} {} {})", int(v.Type.Element), v.Type.Count, v.Type.Array,
                                                int(v.Type.Aggregate)));
    }
    return out;
}

// The expected answer: the earlier values go into an image spec, the library decodes the packet on
// top of them, and the spec's extra attributes come back as a record. What the library returns is
// not looked at, so a packet it rejects simply yields whatever the attributes hold then.
FileMetadata LibraryDecode(const std::string& packet, const FileMetadata& before) {
    OIIO::ImageSpec spec;
    AddToSpec(before, spec);
    OIIO::decode_xmp(packet, spec);
    return ToRecord(spec.extra_attribs);
}

// Both decoders start from the same earlier values and must end with the same values, types and
// order. It has to return void because of the ASSERT, which leaves this helper alone: the calling
// test goes on with its next packet.
void ExpectLibraryDecode(const std::string& packet, const FileMetadata& before = {}) {
    SCOPED_TRACE(packet.substr(0, 2000));
    // A copy, since Decode writes into the record it is given and the untouched values are needed
    // again for the library's turn.
    FileMetadata mine = before;
    const Xmp::Decoded d = Xmp::Decode(packet, mine);
    // Handing the packet over to the library would make the comparison meaningless, so packets
    // passed here must be ones our decoder reads by itself.
    ASSERT_FALSE(d.LibraryOnly);
    const std::vector<std::string> got = Listed(mine), want = Listed(LibraryDecode(packet, before));
    // Finds the first position where the lists differ, to name it in the message. If one list is
    // the start of the other, say 3 values against 4, this stops at 3 and the shorter side is
    // shown as "none".
    std::size_t same = 0;
    while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
    EXPECT_EQ(got, want) << "from value " << same << ": " << (same < got.size() ? got[same] : "none") << " against "
                         << (same < want.size() ? want[same] : "none");
}

// The attributes follow rdf:about directly, so each one must bring its own leading space. Nothing
// is escaped: callers pass markup and entities exactly as the packet should hold them.
std::string Description(const std::string& attributes, const std::string& children) {
    return "<rdf:Description rdf:about=\"\"" + attributes + ">" + children + "</rdf:Description>";
}

// What an Exif block gives before the packet is read, for the packet's values to meet.
FileMetadata FromExif() {
    // The names are chosen to collide with those in the packets: "u:x", "Orientation" and
    // "GIMP:TimeStamp" are also in PropertyNames, so a decoder has to replace, extend or keep a
    // value that is already there, under another type. The empty Keywords tells a value that is
    // present but empty from one that is absent.
    FileMetadata m;
    m.SetString("ImageDescription", "from Exif");
    m.SetString("Keywords", "");
    // The braces hold the raw bytes of the number, low byte first: {2, 0} is the 16-bit number 2.
    MetaValue program{"Exif:ExposureProgram", ValueType{ValueType::Base::UInt16}, {2, 0}, {}};
    m.Set(program);
    MetaValue orientation{"Orientation", ValueType{ValueType::Base::UInt16}, {6, 0}, {}};
    m.Set(orientation);
    // Four bytes for two 16-bit numbers, 1 and 2. The count and the array flag set below must
    // agree with that byte length.
    MetaValue pair{"u:x", ValueType{ValueType::Base::UInt16}, {1, 0, 2, 0}, {}};
    pair.Type.Count = 2;
    pair.Type.Array = true;
    m.Set(pair);
    m.SetFloat("exif:FocalLength", 35);
    m.SetInt("GIMP:TimeStamp", 4);
    return m;
}

TEST(Xmp, DecodesEveryPropertyInEveryFormAsTheImageLibraryDoes) {
    // Texts on the border between number and text, and numbers past 32 bits: 4294967296 is 2 to
    // the 32nd. 1.0000000596046448 lies just above the midpoint between 1 and the next float, so
    // reading it straight to float gives about 1.00000012, while going through double first lands
    // on the midpoint and rounds to 1.
    const std::vector<std::string> values = {"7",    "7/2", "-3.5e2", "True", "true", "text", " 12x", "0x10",
                                             "99999999999", "-1", "1.0000000596046448", "4294967296", "inf", "1;2", "a; b"};
    for (const std::string& name : PropertyNames()) {
        SCOPED_TRACE(name);
        for (const std::string& v : values) {
            ExpectLibraryDecode(Description(" " + name + "=\"" + v + "\"", ""));
            ExpectLibraryDecode(Description("", "<" + name + ">" + v + "</" + name + ">"));
            ExpectLibraryDecode(Description(" " + name + "=\"" + v + "\"", ""), FromExif());
        }
        for (const char* list : {"rdf:Bag", "rdf:Seq", "rdf:Alt"}) {
            // The items hold a repeated text, a whole number, a fraction and an attribute on the
            // item itself, so one list tries repeats, mixed types and attributes together.
            ExpectLibraryDecode(Description("", fmt::format("<{0}><{1}><rdf:li>b</rdf:li><rdf:li>7</rdf:li><rdf:li>b</rdf:li>"
                                                            "<rdf:li xml:lang=\"x\">2.5</rdf:li></{1}></{0}>",
                                                            name, list)));
        }
        // The same property three times in one description, as an attribute and as two elements,
        // over values that may already hold it.
        ExpectLibraryDecode(Description(" " + name + "=\"1\"", "<" + name + ">2</" + name + "><" + name + ">3</" + name + ">"),
                            FromExif());
        // Again three times, but in three descriptions side by side with no element around them,
        // the last one giving it as an attribute.
        ExpectLibraryDecode(Description("", "<" + name + ">x</" + name + ">") +
                            Description("", "<" + name + ">y</" + name + ">") + Description(" " + name + "=\"z\"", ""));
    }
    // Every Exif tag by the names an Exif namespace gives it.
    for (const Exif::Tag& t : Exif::Tags()) {
        std::string bare(t.Name);
        // Drops the prefix up to the first colon, so "Exif:Flash" becomes "Flash" and is then
        // tried as "exif:Flash" too. A name without a colon stays whole.
        if (const auto colon = bare.find(':'); colon != std::string::npos) bare = bare.substr(colon + 1);
        SCOPED_TRACE(t.Name);
        for (const std::string& name : {"exif:" + bare, std::string(t.Name), "Exif:" + bare}) {
            ExpectLibraryDecode(Description(" " + name + "=\"7/2\"", "<" + name + ">12</" + name + ">"));
            ExpectLibraryDecode(Description(" " + name + "=\"-3\"", ""), FromExif());
        }
    }
}

TEST(Xmp, DecodesTheLibrarysReadingOfThePacketsStructure) {
    const std::vector<std::string> packets = {
        // Arrays and lists of element text, of what is already there, and across descriptions.
        Description("", "<u:x>1</u:x><u:x>2.5</u:x><u:x>3</u:x>"),
        Description("", "<u:x>1.5</u:x><u:x>2</u:x><u:x>a</u:x><u:x>4</u:x>"),
        Description("", "<u:x>a;b</u:x><u:x> a</u:x><u:x>a </u:x><u:x>c;d</u:x><u:x>c;d</u:x>"),
        Description(" u:x=\"b\"", "<u:x>1</u:x><u:x>2</u:x>") + Description(" u:x=\"5\"", ""),
        Description("", "<u:x>a</u:x><U:X>b</U:X><u:y>1</u:y><U:Y>2</U:Y>"),
        // Mixed text, attributes of elements, structs, stray items, text outside elements.
        Description("", "<u:x>a<u:y>b</u:y>c</u:x><u:z u:w=\"1\">q</u:z>"),
        Description("", "<u:s rdf:parseType=\"Resource\"><u:y>1</u:y><u:z>q</u:z></u:s>"),
        Description("", "<u:s><rdf:Seq><rdf:li u:a=\"1\" u:b=\"q\"/><rdf:li><u:c>z</u:c></rdf:li></rdf:Seq></u:s>"),
        Description("", "<rdf:li>stray</rdf:li><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag>junk"),
        Description("", "<" QUIVARA_XMP_IPTC("DocumentAncestors") " u:z=\"1\"><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag>"
                        "</" QUIVARA_XMP_IPTC("DocumentAncestors") ">"),
        // What the parser makes of text: CDATA, entities, line ends, spaces, empty values.
        Description("", "<u:x><![CDATA[hi <there>]]></u:x><u:y>a&lt;b&#65;&#x42;&#xE9;</u:y><u:z>\r\nl1\rl2 </u:z>"),
        Description(" u:a=\"a&#10;b\tc\" u:b=\"\"", "<u:c> </u:c><u:d>  d  </u:d><u:e></u:e><u:f/>"),
        Description("", "<u:x>a<!-- note -->b</u:x><?pi x?><u:y>z</u:y><u:z>x&bogus;y&#0;z</u:z>"),
        // Descriptions that close themselves, nest, or never close.
        "<rdf:Description u:a=\"1\"/><rdf:Description u:b=\"2\"/>",
        "<rdf:Description u:a=\"1\"/> text <rdf:Description u:b=\"2\"></rdf:Description><rdf:Description u:c=\"3\"/>",
        "<rdf:Description u:a=\"1\"></rdf:Description>junk<rdf:Description u:c=\"3\"></rdf:Description>",
        "<rdf:Description u:a=\"1\"><rdf:li><rdf:Description u:b=\"2\"/></rdf:li></rdf:Description>",
        "no description at all",
        "",
    };
    // The packets with no description, the empty one included, must also count as decoded:
    // ExpectLibraryDecode fails if they are left to the library.
    for (const std::string& p : packets) {
        ExpectLibraryDecode(p);
        ExpectLibraryDecode(p, FromExif());
    }
    for (const auto& [name, packet] : XmpCorpus::Packets()) {
        SCOPED_TRACE(name);
        ExpectLibraryDecode(packet);
        ExpectLibraryDecode(packet, FromExif());
    }
}

// Packets made at random from the pieces above: names known and not, attributes and
// elements, lists, structs and values of every kind, over what an Exif block gave.
TEST(Xmp, DecodesRandomPacketsAsTheImageLibraryDoes) {
    // The fixed seed repeats the same packets from run to run of one build. Another standard
    // library or compiler may draw others, since neither the distributions nor the order of the
    // draws within one expression is fixed by the language.
    std::mt19937 random(20240607);
    // Returns a reference into the list, which must outlive its use and must not be empty, as
    // size() - 1 would wrap around.
    const auto pick = [&](const auto& from) -> const auto& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    const std::vector<std::string> values = {"7", "-2", "2.5", "1/3", "True", "False", "x", "y z", " 3 ", "0", "1e3",
                                             "a;b", "&amp;", "5x", "65536"};
    const std::vector<std::string> names = PropertyNames();
    // A std::function, because the lambda calls itself by name to nest elements.
    std::function<std::string(int)> element = [&](int depth) -> std::string {
        const std::string& n = pick(names);
        // Only cases 0 and 1 build an element without calling back here. Past depth 2 they are the
        // only ones drawn, so an element at depth 3 is always the innermost and the recursion
        // ends.
        switch (std::uniform_int_distribution<int>(0, depth > 2 ? 1 : 5)(random)) {
        case 0: return "<" + n + ">" + pick(values) + "</" + n + ">";
        case 1: return "<" + n + " " + pick(names) + "=\"" + pick(values) + "\"/>";
        case 2: {
            std::string items;
            for (int i = std::uniform_int_distribution<int>(1, 4)(random); i > 0; --i) {
                items += "<rdf:li>" + (random() % 4 == 0 ? element(depth + 1) : pick(values)) + "</rdf:li>";
            }
            // One draw in three gives a Bag and the rest split evenly, so the three kinds of list
            // come equally often.
            const char* list = random() % 3 == 0 ? "rdf:Bag" : random() % 2 ? "rdf:Seq" : "rdf:Alt";
            return "<" + n + "><" + list + ">" + items + "</" + list + "></" + n + ">";
        }
        case 3: return "<" + n + " rdf:parseType=\"Resource\">" + element(depth + 1) + element(depth + 1) + "</" + n + ">";
        case 4: return "<" + n + ">" + pick(values) + element(depth + 1) + pick(values) + "</" + n + ">";
        default: return "<" + n + ">" + element(depth + 1) + "</" + n + ">";
        }
    };
    for (int k = 0; k < 1000; ++k) {
        std::string packet;
        for (int d = std::uniform_int_distribution<int>(1, 3)(random); d > 0; --d) {
            std::string attributes, children;
            for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i) {
                attributes += " " + pick(names) + "=\"" + pick(values) + "\"";
            }
            for (int i = std::uniform_int_distribution<int>(0, 6)(random); i > 0; --i) children += element(0);
            packet += Description(attributes, children);
        }
        // Odd rounds start from the Exif values, even ones from an empty record.
        ExpectLibraryDecode(XmpCorpus::Wrapped(packet), k % 2 ? FromExif() : FileMetadata{});
        // Stops at the first packet that differs, as the helper's own failure does not end this
        // loop.
        if (HasFailure()) break;
    }
}

TEST(Xmp, LeavesFragmentsThatDoNotParseToTheLibrary) {
    // An unquoted attribute, a wrong end tag and an element left open. The last packet is well
    // formed as a whole, yet its nested description must also send it to the library.
    for (const std::string p : {"<rdf:Description u:a=\"1\" u:b=2></rdf:Description>",
                                "<rdf:Description u:a=\"1\"><u:b>2</u:c></rdf:Description>",
                                "<rdf:Description u:a=\"1\"><u:b>2</rdf:Description>",
                                "<rdf:Description u:a=\"1\"><rdf:Description u:b=\"2\"></rdf:Description></rdf:Description>"}) {
        FileMetadata m;
        // Only the flag is checked, not what the record holds afterwards.
        EXPECT_TRUE(Xmp::Decode(p, m).LibraryOnly) << p;
    }
}

TEST(Xmp, EncodesThePacketTheImageLibrarysWritersWrite) {
    struct Value {
        std::string Name;
        char Type;  // s, i, f
        std::string Text;
    };
    std::vector<std::vector<Value>> cases = {
        {},
        {{"Keywords", 's', "a; b"}, {"IPTC:City", 's', "c"}, {"Software", 's', "s"}, {"IPTC:Rating", 'i', "3"}},
        {{"crs:Exposure", 'f', "0.35"}, {"crs:Tint", 'i', "-3"}, {"crs:HasCrop", 'i', "1"}, {"crs:HasSettings", 'i', "0"},
         {"GPano:ProjectionType", 's', "equirectangular"}, {QUIVARA_XMP_IPTC("Urgency"), 'i', "2"}, {"CRS:Contrast", 'i', "4"},
         {"crs:Version", 's', "a\"b<c>&d"}, {"crs:CameraProfile", 's', ""}, {"crs:CropTop", 'f', "1e10"},
         {"crs:CropLeft", 'f', "0.333333343"}, {"GPano:PoseRollDegrees", 'f', "-0"}, {"crs:AutoBrightness", 'f', "7.5"},
         {"crs:AutoContrast", 's', "maybe"}, {"crs:Brightness", 'f', "2"}, {"crs:Exposure2012", 'f', "1"}},
        {{"tiff:Compression", 'i', "8"}, {"tiff:PhotometricInterpretation", 'i', "2"}, {"tiff:subfiletype", 'i', "0"},
         {QUIVARA_XMP_IPTC("ColorMode"), 'i', "3"}, {"IPTC:DocumentID", 's', "x"}},
    };
    // Every name the table gives a value, alone, as each type.
    for (const std::string& xmp : PropertyNames()) {
        FileMetadata decoded;
        // Our own decoder translates the packet's name into the name the value is stored under,
        // which is what the encoder looks up. A name that decodes to nothing adds no case.
        Xmp::Decode(Description(" " + xmp + "=\"1\"", ""), decoded);
        for (const MetaValue& v : decoded.Values) {
            cases.push_back({{v.Name, 's', "7"}});
            // The second name merely begins with the first, so a lookup by prefix on one side only
            // would show as a difference.
            cases.push_back({{v.Name, 'i', "0"}, {v.Name + "-not", 'i', "1"}});
            cases.push_back({{v.Name, 'f', "7.25"}});
        }
    }
    for (const std::vector<Value>& c : cases) {
        FileMetadata m;
        OIIO::ImageSpec spec;
        std::string shown;
        for (const Value& v : c) {
            shown += v.Name + "=" + v.Text + " ";
            // Each value goes into both the record and the spec, in the same order and type, so
            // the two encoders start from equal input. The comma keeps both calls under the one
            // condition.
            if (v.Type == 's') m.SetString(v.Name, v.Text), spec.attribute(v.Name, v.Text);
            if (v.Type == 'i') m.SetInt(v.Name, std::stoi(v.Text)), spec.attribute(v.Name, std::stoi(v.Text));
            if (v.Type == 'f') m.SetFloat(v.Name, std::stof(v.Text)), spec.attribute(v.Name, std::stof(v.Text));
        }
        SCOPED_TRACE(shown);
        const std::string theirs = OIIO::encode_xmp(spec, true);
        // The packets must match byte for byte, spacing and order of properties included.
        EXPECT_EQ(Xmp::Encode(m), theirs);
        bool encoded = false;
        for (const Value& v : c) encoded = encoded || Xmp::Encodes(v.Name);
        // Encodes sees only a name, so it must be true for some value exactly when the library
        // writes a packet. An empty text is the exception: its name may be encodable though
        // nothing is written. With one in the case the right side is true, and Encodes must then
        // hold for at least one name.
        EXPECT_EQ(encoded, !theirs.empty() || std::any_of(c.begin(), c.end(), [](const Value& v) {
                               return v.Type == 's' && v.Text.empty();
                           }));
    }
}

}  // namespace
}  // namespace Quivara::Cli::Files
