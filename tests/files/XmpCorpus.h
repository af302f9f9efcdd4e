// XMP packets as cameras, phones and editors write them, for the tests of the XMP decoder
// and of the back-ends that read it.
#pragma once

#include "cli/files/FormatNames.h"

#include <string>
#include <utility>
#include <vector>

namespace Quivara::Cli::Files::XmpCorpus {

// The packets below write XMP's fixed names short: "{ns}/" for the head of its property
// namespaces, "{iptc}" for the prefix of IPTC's older properties.
inline std::string Spelled(std::string text) {
    // Each pair is a placeholder and the text that takes its place, applied in turn over the whole
    // string. A value such as "{ns}/{iptc}/1.0/" needs both passes: the first fills in the head
    // and leaves "{iptc}" for the second. The slash belongs to the first placeholder, so the
    // replacement has to supply whatever separates the head from the path after it.
    const std::pair<std::string, std::string> names[] = {{"{ns}/", QUIVARA_XMP_NS("")},
                                                         {"{iptc}", QUIVARA_XMP_IPTC_PREFIX}};
    for (const auto& [from, to] : names) {
        // The search resumes after the inserted text, not at its start, so a replacement that held
        // its own placeholder could not make the loop run for ever. A placeholder that does not
        // occur leaves the text as it is.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// Puts descriptions inside the envelope of a full packet: the opening processing instruction, the
// x:xmpmeta root, rdf:RDF and the closing instruction. The x and rdf prefixes are declared here,
// so the descriptions can use rdf: without declaring it, but they must bring their other prefixes
// themselves. Only the descriptions go through Spelled; a placeholder written into the envelope
// would stay as it is.
inline std::string Wrapped(const std::string& descriptions) {
    // The three bytes in begin are the UTF-8 byte order mark, which tells a scanner the packet's
    // encoding. The 200 spaces lie after the root element closes, as the padding that lets a
    // writable packet (end="w") grow in place, so a reader must accept blank text between the root
    // and the closing instruction.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"" QUIVARA_XMP_ROOT_NS "\" x:xmptk=\"XMP Core 6.0.0\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           Spelled(descriptions) + " </rdf:RDF>\n</x:xmpmeta>\n" + std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
}

// A photo editor's packet: the tool, dates, the document's identity and history, Dublin
// Core lists and alternatives, IPTC's older fields, the camera's TIFF and Exif values
// (rationals, a sequence, a struct), and camera-raw settings.
inline std::string Editor() {
    // The raw string needs its xmp delimiter because the text holds )" after "Windows", which
    // would end a plain one. The values include awkward cases: leading zeros that a number would
    // lose ("0231"), signs ("+4", "-1/3"), 0/0 in the lens data, a fractional denominator
    // (6720/1.4 is 4800), dates with and without a zone, and "market" twice in one list. Structs
    // come both as attributes (DerivedFrom) and as child elements (Flash). Character references
    // such as &#xA9; stay undecoded here, for the decoder to resolve.
    return Wrapped(R"xmp(  <rdf:Description rdf:about=""
    xmlns:xmp="{ns}/xap/1.0/"
    xmlns:xmpMM="{ns}/xap/1.0/mm/"
    xmlns:stEvt="{ns}/xap/1.0/sType/ResourceEvent#"
    xmlns:stRef="{ns}/xap/1.0/sType/ResourceRef#"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:{iptc}="{ns}/{iptc}/1.0/"
    xmlns:tiff="{ns}/tiff/1.0/"
    xmlns:exif="{ns}/exif/1.0/"
    xmlns:exifEX="http://cipa.jp/exif/1.0/"
    xmlns:aux="{ns}/exif/1.0/aux/"
    xmlns:crs="{ns}/camera-raw-settings/1.0/"
    xmlns:xmpRights="{ns}/xap/1.0/rights/"
    xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"
   xmp:CreatorTool="Darkroom Classic 12.0 (Windows)"
   xmp:CreateDate="2022-10-01T14:03:22.41"
   xmp:ModifyDate="2022-10-02T09:12:45+02:00"
   xmp:MetadataDate="2022-10-02T09:12:45+02:00"
   xmp:Rating="4"
   xmp:Label="Red"
   xmpMM:DocumentID="xmp.did:5d2c1b7e-1a2b-4c3d-9e8f-0123456789ab"
   xmpMM:InstanceID="xmp.iid:5d2c1b7e-1a2b-4c3d-9e8f-0123456789ac"
   xmpMM:OriginalDocumentID="C0FFEE00C0FFEE00C0FFEE00C0FFEE00"
   dc:format="image/jpeg"
   {iptc}:ColorMode="3"
   {iptc}:ICCProfile="sRGB IEC61966-2.1"
   {iptc}:City="Lyon"
   {iptc}:Country="France"
   {iptc}:Headline="Morning market"
   {iptc}:DateCreated="2022-10-01T14:03:22.41"
   {iptc}:Urgency="5"
   tiff:Make="Canon"
   tiff:Model="Canon EOS 5D Mark IV"
   tiff:Orientation="1"
   tiff:XResolution="240/1"
   tiff:YResolution="240/1"
   tiff:ResolutionUnit="2"
   exif:ExifVersion="0231"
   exif:ExposureTime="1/250"
   exif:FNumber="56/10"
   exif:ExposureProgram="3"
   exif:ShutterSpeedValue="7965784/1000000"
   exif:ApertureValue="4970854/1000000"
   exif:ExposureBiasValue="-1/3"
   exif:MaxApertureValue="3/1"
   exif:MeteringMode="5"
   exif:FocalLength="50/1"
   exif:FocalPlaneXResolution="6720/1.4"
   exif:ColorSpace="1"
   exif:PixelXDimension="6720"
   exif:PixelYDimension="4480"
   exif:DateTimeOriginal="2022-10-01T14:03:22.41"
   exifEX:PhotographicSensitivity="400"
   exifEX:LensModel="EF50mm f/1.4 USM"
   aux:SerialNumber="012345678901"
   aux:LensInfo="50/1 50/1 0/0 0/0"
   aux:Lens="EF50mm f/1.4 USM"
   aux:ImageNumber="0"
   aux:Firmware="1.2.3"
   crs:Version="15.0"
   crs:ProcessVersion="11.0"
   crs:WhiteBalance="As Shot"
   crs:Temperature="5200"
   crs:Tint="+4"
   crs:Exposure2012="+0.35"
   crs:Contrast2012="+12"
   crs:Highlights2012="-48"
   crs:Shadows2012="+31"
   crs:Sharpness="40"
   crs:Exposure="0.35"
   crs:HasSettings="True"
   crs:HasCrop="False"
   crs:CropTop="0.0125"
   crs:CropAngle="-1.25"
   crs:AlreadyApplied="True"
   xmpRights:Marked="True"
   xmpRights:WebStatement="https://example.org/licence">
   <xmpMM:DerivedFrom
    stRef:instanceID="xmp.iid:0001"
    stRef:documentID="xmp.did:0001"/>
   <xmpMM:History>
    <rdf:Seq>
     <rdf:li
      stEvt:action="derived"
      stEvt:parameters="converted from image/x-canon-cr2 to image/jpeg, saved to new location"/>
     <rdf:li
      stEvt:action="saved"
      stEvt:instanceID="xmp.iid:5d2c1b7e-1a2b-4c3d-9e8f-0123456789ac"
      stEvt:when="2022-10-02T09:12:45+02:00"
      stEvt:softwareAgent="Darkroom Classic 12.0 (Windows)"
      stEvt:changed="/"/>
    </rdf:Seq>
   </xmpMM:History>
   <dc:creator>
    <rdf:Seq>
     <rdf:li>Jeanne Martin</rdf:li>
    </rdf:Seq>
   </dc:creator>
   <dc:rights>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">&#xA9; 2022 Jeanne Martin &amp; friends</rdf:li>
    </rdf:Alt>
   </dc:rights>
   <dc:title>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">March&#xE9; du matin</rdf:li>
     <rdf:li xml:lang="en">Morning market</rdf:li>
    </rdf:Alt>
   </dc:title>
   <dc:description>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">Stalls at dawn, &lt;unedited&gt;</rdf:li>
    </rdf:Alt>
   </dc:description>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>market</rdf:li>
     <rdf:li>Lyon</rdf:li>
     <rdf:li>morning</rdf:li>
     <rdf:li>market</rdf:li>
    </rdf:Bag>
   </dc:subject>
   <{iptc}:SupplementalCategories>
    <rdf:Bag>
     <rdf:li>travel</rdf:li>
     <rdf:li>food</rdf:li>
    </rdf:Bag>
   </{iptc}:SupplementalCategories>
   <Iptc4xmpCore:CreatorContactInfo
    Iptc4xmpCore:CiAdrCity="Lyon"
    Iptc4xmpCore:CiEmailWork="jm@example.org"/>
   <Iptc4xmpCore:Location>Croix-Rousse</Iptc4xmpCore:Location>
   <exif:ISOSpeedRatings>
    <rdf:Seq>
     <rdf:li>400</rdf:li>
    </rdf:Seq>
   </exif:ISOSpeedRatings>
   <exif:Flash rdf:parseType="Resource">
    <exif:Fired>False</exif:Fired>
    <exif:Return>0</exif:Return>
    <exif:Mode>2</exif:Mode>
    <exif:Function>False</exif:Function>
    <exif:RedEyeMode>False</exif:RedEyeMode>
   </exif:Flash>
   <crs:ToneCurvePV2012>
    <rdf:Seq>
     <rdf:li>0, 0</rdf:li>
     <rdf:li>64, 60</rdf:li>
     <rdf:li>255, 255</rdf:li>
    </rdf:Seq>
   </crs:ToneCurvePV2012>
   <crs:ToneCurvePV2012Red>
    <rdf:Seq>
     <rdf:li>0, 0</rdf:li>
     <rdf:li>255, 255</rdf:li>
    </rdf:Seq>
   </crs:ToneCurvePV2012Red>
  </rdf:Description>
)xmp");
}

// An image editor's packet of several descriptions in element form, one per namespace,
// with a time stamp too large for an int and a history of structs.
inline std::string Gimp() {
    // The first description holds its simple values as attributes, the other two as child
    // elements, so a reader has to gather properties from both forms and from all three
    // descriptions. The time stamp, 1666695823123456, is far above 2147483647 but fits in 64 bits;
    // taken as microseconds it falls in the same second as the first history entry, 13:03:43 at
    // +02:00. Blacks2012 appears twice with different values, -3 then -4, and dc:Format has a
    // capital where the editor's packet writes dc:format.
    return Wrapped(R"xmp(  <rdf:Description rdf:about=""
    xmlns:xmpMM="{ns}/xap/1.0/mm/"
    xmlns:stEvt="{ns}/xap/1.0/sType/ResourceEvent#"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:GIMP="http://www.gimp.org/xmp/"
    xmlns:tiff="{ns}/tiff/1.0/"
    xmlns:xmp="{ns}/xap/1.0/"
   xmpMM:DocumentID="gimp:docid:gimp:a6c3bd9e-6d1e-4b7f-9a35-5f1dcae56b0e"
   xmpMM:InstanceID="xmp.iid:2ab1cb5b-6b79-4f76-8cf1-19b5c2b1a8fd"
   xmpMM:OriginalDocumentID="xmp.did:7f3d8c1f-16a4-4e0d-a0a5-b2c0a39f7f9e"
   dc:Format="image/jpeg"
   GIMP:API="2.0"
   GIMP:Platform="Linux"
   GIMP:TimeStamp="1666695823123456"
   GIMP:Version="2.10.32"
   tiff:Orientation="1"
   xmp:CreatorTool="GIMP 2.10">
   <xmpMM:History>
    <rdf:Seq>
     <rdf:li
      stEvt:action="saved"
      stEvt:changed="/"
      stEvt:instanceID="xmp.iid:d1b1c2ce-6e7e-4d8c-8f0a-2f3a2c2d8e11"
      stEvt:softwareAgent="Gimp 2.10 (Linux)"
      stEvt:when="2022-10-25T13:03:43+02:00"/>
     <rdf:li
      stEvt:action="saved"
      stEvt:changed="/"
      stEvt:instanceID="xmp.iid:e1b1c2ce-6e7e-4d8c-8f0a-2f3a2c2d8e12"
      stEvt:softwareAgent="Gimp 2.10 (Linux)"
      stEvt:when="2022-10-25T13:05:01+02:00"/>
    </rdf:Seq>
   </xmpMM:History>
  </rdf:Description>
  <rdf:Description rdf:about="">
   <dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Bag></dc:subject>
   <xmp:Rating>3</xmp:Rating>
   <tiff:Software>GIMP</tiff:Software>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:crs="{ns}/camera-raw-settings/1.0/">
   <crs:Exposure>-0.5</crs:Exposure>
   <crs:CropLeft>0.1</crs:CropLeft>
   <crs:Blacks2012>-3</crs:Blacks2012>
   <crs:Blacks2012>-4</crs:Blacks2012>
  </rdf:Description>
)xmp");
}

// A phone's packet: a panorama's settings, a gain map's parameters, a container of items.
inline std::string Phone() {
    // Structs nest two deep here: each rdf:li is a resource whose one child, Container:Item, keeps
    // its fields as attributes, so the items' lengths (0 and 2812764) sit below the list entry and
    // not on it. The panorama's cropped area equals its full size, 8192 by 4096 at offset 0, 0.
    // Whole and decimal numbers stand side by side, as in the headings 271.4 and 90.
    return Wrapped(R"xmp(  <rdf:Description rdf:about=""
    xmlns:GPano="http://ns.google.com/photos/1.0/panorama/"
    xmlns:GCamera="http://ns.google.com/photos/1.0/camera/"
    xmlns:hdrgm="{ns}/hdr-gain-map/1.0/"
    xmlns:Container="http://ns.google.com/photos/1.0/container/"
    xmlns:Item="http://ns.google.com/photos/1.0/container/item/"
    xmlns:xmp="{ns}/xap/1.0/"
   GPano:ProjectionType="equirectangular"
   GPano:UsePanoramaViewer="True"
   GPano:CroppedAreaImageWidthPixels="8192"
   GPano:CroppedAreaImageHeightPixels="4096"
   GPano:FullPanoWidthPixels="8192"
   GPano:FullPanoHeightPixels="4096"
   GPano:CroppedAreaLeftPixels="0"
   GPano:CroppedAreaTopPixels="0"
   GPano:PoseHeadingDegrees="271.4"
   GPano:InitialViewHeadingDegrees="90"
   GPano:StitchingSoftware="Photo Sphere"
   GCamera:MotionPhoto="1"
   GCamera:MotionPhotoVersion="1"
   GCamera:MotionPhotoPresentationTimestampUs="968644"
   hdrgm:Version="1.0"
   hdrgm:GainMapMax="2.3"
   hdrgm:HDRCapacityMax="2.3"
   xmp:CreateDate="2023-05-06T07:08:09">
   <Container:Directory>
    <rdf:Seq>
     <rdf:li rdf:parseType="Resource">
      <Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary" Item:Length="0" Item:Padding="0"/>
     </rdf:li>
     <rdf:li rdf:parseType="Resource">
      <Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" Item:Length="2812764" Item:Padding="0"/>
     </rdf:li>
    </rdf:Seq>
   </Container:Directory>
  </rdf:Description>
)xmp");
}

// Pairs each packet with a name a test can show when it fails. The names are string literals, so
// the pointers stay valid after the vector is gone, while the packets are built afresh on every
// call. A new packet needs an entry here to reach tests that loop over this list.
inline std::vector<std::pair<const char*, std::string>> Packets() {
    return {{"an editor's packet", Editor()}, {"an image editor's packet", Gimp()}, {"a phone's packet", Phone()}};
}

}  // namespace Quivara::Cli::Files::XmpCorpus
