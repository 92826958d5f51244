/*
 * Tests how the conv_ wrappers reach ICU through one shared table of function pointers, filled by
 * loading two libraries at run time. The Detect cases take that table through its states: absent,
 * made on first use, loaded by name, refused, released. Since the table outlives a test, TearDown
 * releases it and the next case begins without one. Results are compared with ICU called directly,
 * and fixture libraries stand in for installs that lack some entry points. The last case tests the
 * symbol lookup alone, on raw dlopen handles.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/conv_icu.h"

namespace {

using icutest::fixture;
using icutest::isLoaded;

class Detect : public testing::Test {
protected:
    // A table left behind by one case would turn the next conv_icu_load into a no-op, because a
    // load that finds a table keeps it.
    void TearDown() override { conv_icu_release(); }
};

// Runs first: a wrapper that finds no table makes one from the default
// names, and only ever tries once.
TEST_F(Detect, WrapperCreatesTheTableFromDefaultNames)
{
    ASSERT_EQ(conv_icu_is_loaded(), 0);
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* det = conv_ucsdet_open(&status);
    ASSERT_NE(det, nullptr);
    EXPECT_EQ(status, U_ZERO_ERROR);
    EXPECT_EQ(conv_icu_is_loaded(), 1);
    conv_ucsdet_close(det);
    EXPECT_STREQ(kIcuCommonDefault, icutest::kRealCommon.c_str());
    EXPECT_STREQ(kIcuI18nDefault, icutest::kRealI18n.c_str());
}

TEST_F(Detect, AgreesWithIcuCalledDirectly)
{
    icutest::Oracle icu;
    ASSERT_NE(icu.detOpen, nullptr);
    ASSERT_EQ(conv_icu_load(icutest::kRealCommon.c_str(), icutest::kRealI18n.c_str()), 1);
    EXPECT_EQ(conv_icu_is_loaded(), 1);
    const std::vector<std::string> samples = {
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa7"
        "\xe3\x81\x99\xe3\x80\x82\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0",
        "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc5\x82\xb7\x81\x42\x93\xfa\x96\x7b"
        "\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7",
        "Le caf\xe9 est tr\xe8s bon, et la cr\xe8me br\xfbl\xe9" "e aussi. C'est l'\xe9t\xe9 \xe0 Paris.",
        "\xf0\xd2\xc9\xd7\xc5\xd4, \xcb\xc1\xcb \xc4\xc5\xcc\xc1? \xfc\xd4\xcf \xd4\xc5\xd3\xd4 \xd2\xd5\xd3\xd3\xcb"
        "\xcf\xc7\xcf \xd4\xc5\xcb\xd3\xd4\xc1.",
        "plain ascii text only",
    };
    for (const std::string& text : samples) {
        // Two status variables keep the paths apart, so a warning or error raised on one side
        // shows up in the final comparison.
        UErrorCode s1 = U_ZERO_ERROR, s2 = U_ZERO_ERROR;
        UCharsetDetector* ours = conv_ucsdet_open(&s1);
        UCharsetDetector* theirs = icu.detOpen(&s2);
        ASSERT_NE(ours, nullptr);
        conv_ucsdet_setText(ours, text.data(), static_cast<int32_t>(text.size()), &s1);
        icu.detSetText(theirs, text.data(), static_cast<int32_t>(text.size()), &s2);
        // The match belongs to its detector, so name and confidence are read before either
        // detector is closed.
        const UCharsetMatch* m1 = conv_ucsdet_detect(ours, &s1);
        const UCharsetMatch* m2 = icu.detDetect(theirs, &s2);
        // Once both are known to be null or non-null together, testing m1 alone is enough to use
        // m2.
        ASSERT_EQ(m1 == nullptr, m2 == nullptr);
        if (m1) {
            EXPECT_STREQ(conv_ucsdet_getName(m1, &s1), icu.detName(m2, &s2)) << text;
            EXPECT_EQ(conv_ucsdet_getConfidence(m1, &s1), icu.detConfidence(m2, &s2)) << text;
        }
        EXPECT_EQ(s1, s2);
        conv_ucsdet_close(ours);
        icu.detClose(theirs);
    }
}

TEST_F(Detect, SecondLoadKeepsTheFirstTable)
{
    ASSERT_EQ(conv_icu_load(icutest::kRealCommon.c_str(), icutest::kRealI18n.c_str()), 1);
    conv_icu_functions* first = conv_icu_get_functions(nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    std::string uc = fixture("qxfix_icuuc_full");
    std::string i18n = fixture("qxfix_icui18n_nodetect");
    // The load reports success because a table exists, not because these names were opened; the
    // isLoaded checks below show that neither fixture stayed loaded.
    EXPECT_EQ(conv_icu_load(uc.c_str(), i18n.c_str()), 1);
    EXPECT_EQ(conv_icu_get_functions(uc.c_str(), i18n.c_str()), first);
    EXPECT_FALSE(isLoaded(uc));
    EXPECT_FALSE(isLoaded(i18n));
}

TEST_F(Detect, I18nWithoutDetectorStillGivesATable)
{
    std::string uc = fixture("qxfix_icuuc_full");
    std::string i18n = fixture("qxfix_icui18n_nodetect");
    ASSERT_EQ(conv_icu_load(uc.c_str(), i18n.c_str()), 1);
    EXPECT_EQ(conv_icu_is_loaded(), 1);
    conv_icu_functions* t = conv_icu_get_functions(nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // Detector entries are optional and stay null in the table, while a common library without a
    // required entry gets no table at all.
    EXPECT_EQ(t->ucsdet_open, nullptr);
    EXPECT_NE(t->u_strcasecmp, nullptr);

    // Starting from a warning instead of U_ZERO_ERROR exposes a wrapper that writes the status,
    // even one that merely resets it to zero.
    UErrorCode status = U_USING_DEFAULT_WARNING;
    EXPECT_EQ(conv_ucsdet_open(&status), nullptr);
    EXPECT_EQ(status, U_USING_DEFAULT_WARNING);
    conv_ucsdet_setText(nullptr, "abc", 3, &status);
    EXPECT_EQ(status, U_USING_DEFAULT_WARNING);
    EXPECT_EQ(conv_ucsdet_detect(nullptr, &status), nullptr);
    EXPECT_EQ(conv_ucsdet_getName(nullptr, &status), nullptr);
    // -1 cannot be mistaken for a real confidence, which ICU gives as 0 to 100.
    EXPECT_EQ(conv_ucsdet_getConfidence(nullptr, &status), -1);
    conv_ucsdet_close(nullptr);
    EXPECT_EQ(status, U_USING_DEFAULT_WARNING);

    // The converter wrappers go through the table.
    status = U_ZERO_ERROR;
    UConverter* c = conv_ucnv_open("utf-8", &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(conv_ucnv_getMaxCharSize(c), 3);
    conv_ucnv_close(c);
    const UChar a[] = {'A', 'b', 0}, b[] = {'a', 'B', 0};
    EXPECT_EQ(conv_u_strcasecmp(a, b, 0), 0);

    // Released here, not left to TearDown, so that the unloading can be observed; TearDown then
    // calls it again with no table present.
    conv_icu_release();
    EXPECT_EQ(conv_icu_is_loaded(), 0);
    EXPECT_FALSE(isLoaded(uc));
    EXPECT_FALSE(isLoaded(i18n));
}

TEST_F(Detect, MissingRequiredEntryGivesNoTableAndUnloadsBoth)
{
    std::string i18n = fixture("qxfix_icui18n_nodetect");
    // The same i18n fixture loads with qxfix_icuuc_full above, so the refusal comes from the
    // common library.
    for (const char* name : {"qxfix_icuuc_nocasecmp", "qxfix_icuuc_plain"}) {
        std::string uc = fixture(name);
        EXPECT_EQ(conv_icu_load(uc.c_str(), i18n.c_str()), 0) << name;
        EXPECT_EQ(conv_icu_is_loaded(), 0);
        EXPECT_EQ(conv_icu_get_functions(nullptr, nullptr), nullptr);
        EXPECT_FALSE(isLoaded(uc)) << name;
        EXPECT_FALSE(isLoaded(i18n)) << name;
    }
}

TEST_F(Detect, LibrariesThatDoNotLoad)
{
    std::string uc = fixture("qxfix_icuuc_full");
    std::string i18n = fixture("qxfix_icui18n_nodetect");
    // The common library is good here and the second name is bad, so whatever was opened for the
    // first must be closed again; the next call swaps the roles.
    EXPECT_EQ(conv_icu_load(uc.c_str(), "/nonexistent/libicui18n.so"), 0);
    EXPECT_EQ(conv_icu_load("/nonexistent/libicuuc.so", i18n.c_str()), 0);
    EXPECT_EQ(conv_icu_load("", ""), 0);
    EXPECT_EQ(conv_icu_load(nullptr, nullptr), 0);
    EXPECT_EQ(conv_icu_is_loaded(), 0);
    EXPECT_FALSE(isLoaded(uc));
    EXPECT_FALSE(isLoaded(i18n));
}

TEST(ResolveIcuFunction, VersionedNamesOnly)
{
    void* full = dlopen(fixture("qxfix_icuuc_full").c_str(), RTLD_NOW | RTLD_LOCAL);
    void* plain = dlopen(fixture("qxfix_icuuc_plain").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(full, nullptr);
    ASSERT_NE(plain, nullptr);
    // Comparing with dlsym on the suffixed name proves which symbol was taken, which a non-null
    // pointer alone would not.
    EXPECT_EQ(resolveIcuFunction(full, "ucnv_open"), dlsym(full, ("ucnv_open_" + icutest::kIcuMajor).c_str()));
    EXPECT_EQ(resolveIcuFunction(full, "u_strcasecmp_nothing"), nullptr);
    auto probe = reinterpret_cast<int (*)()>(resolveIcuFunction(full, "qxfix_probe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(), 42);
    EXPECT_EQ(resolveIcuFunction(full, "qxfix_early"), nullptr); // the search starts at _1_8
    EXPECT_EQ(resolveIcuFunction(plain, "ucnv_open"), nullptr); // unversioned names are never tried
    dlclose(plain);
    dlclose(full);
}

} // namespace
