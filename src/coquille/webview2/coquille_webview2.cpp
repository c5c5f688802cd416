/*
 * Hosts the page in a frameless Win32 window through WebView2, all on the main thread.
 * Construction registers the class, creates the hidden window and asks for an environment; the
 * environment callback asks for a controller, and the controller callback connects the events. The
 * view therefore appears only once messages are being pumped, so a page load asked for earlier is
 * remembered and replayed. Resource requests, bridge messages and navigations are passed to the
 * base class, which decides the answer. The COM pointers stay null until their callbacks succeed,
 * so code that may run earlier tests them first. Other work reaches this thread as a posted
 * wake-up message that drains a queue.
 */
#include "coquille/webview2/coquille_webview2.hpp"

#include <WebView2.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <atomic>
#include <functional>
#include <utility>

#include "commandes/identite.hpp"
#include "coquille/fenetre.hpp"
#include "coquille/origine.hpp"
#include "coquille/protocole.hpp"
#include "plateforme/dossiers.hpp"
#include "plateforme/windows/utf16.hpp"

namespace brisel::coquille {
namespace {

using plateforme::windows::utf16_depuis_utf8;
using plateforme::windows::utf8_depuis_utf16;

constexpr const wchar_t* classe_de_fenetre = L"BriselPrincipale";
// Le réveil du fil principal : le seul message par lequel un autre fil lui fait faire un travail.
constexpr UINT message_de_reveil = WM_APP + 1;
// L'épaisseur des bords qui redimensionnent la fenêtre, en pixels à 96 points par pouce.
constexpr int epaisseur_des_bords = 6;
// Le fond de la page, montré avant le premier dessin et dans les bords.
constexpr COLORREF fond_de_la_page = RGB(14, 11, 9);

// Le transport du pont dans WebView2 : postMessage ne rend pas de réponse, d'où un numéro par
// envoi et la promesse tenue quand la coquille renvoie ce numéro avec le texte de la réponse.
constexpr const char* transport_webview2 = R"JS((() => {
    const canal = window.chrome && window.chrome.webview;
    if (!canal) return null;
    const attentes = new Map();
    let suivant = 0;
    canal.addEventListener("message", (evenement) => {
      const donnee = evenement.data;
      if (!donnee || typeof donnee.numero !== "number") return;
      const tenir = attentes.get(donnee.numero);
      if (!tenir) return;
      attentes.delete(donnee.numero);
      tenir(donnee.reponse);
    });
    return (texte) => new Promise((tenir) => {
      const numero = ++suivant;
      attentes.set(numero, tenir);
      canal.postMessage({ numero, texte });
    });
  })())JS";

// Un texte rendu par WebView2, à libérer par CoTaskMemFree.
class TexteCom {
 public:
  TexteCom() = default;
  // A copy would hold the same pointer, and both destructors would free it.
  TexteCom(const TexteCom&) = delete;
  TexteCom& operator=(const TexteCom&) = delete;
  // CoTaskMemFree accepts null, so an object whose getter failed or was not called needs no
  // special case.
  ~TexteCom() { CoTaskMemFree(m_texte); }
  // Serves as the output parameter of one getter. A second call through the same object would
  // overwrite the first pointer without freeing it, so each text gets its own object.
  LPWSTR* adresse() { return &m_texte; }
  // A null pointer reads as an empty text, so callers that ignore the getter's result still get a
  // valid string.
  [[nodiscard]] std::string utf8() const { return m_texte ? utf8_depuis_utf16(m_texte) : ""; }

 private:
  LPWSTR m_texte = nullptr;
};

// Une interface qu'expose un objet COM à nous, avec son identifiant.
template <typename Type_, const IID& iid>
struct Expose {
  using Type = Type_;
  static bool est(REFIID demande) { return IsEqualIID(demande, iid); }
};

// IUnknown pour nos objets COM : compte atomique, et demande d'interface sur celles qu'ils
// exposent (IUnknown rend la première). Les aides du SDK visent un autre compilateur ; ces
// quelques lignes les remplacent.
template <typename Premiere, typename... Autres>
class ObjetCom : public Premiere::Type, public Autres::Type... {
 public:
  // Compares the requested identifier with each exposed interface and hands out the base subobject
  // that matches. The output is cleared first, so it stays null when nothing matches.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID demande, void** objet) override {
    if (!objet)
      return E_POINTER;
    *objet = nullptr;
    // COM identity requires the same pointer for each IUnknown request, hence the first interface
    // for it. The other interfaces go through the fold below, which stops at the first match; each
    // static_cast moves the pointer to the table of that interface.
    if (IsEqualIID(demande, IID_IUnknown) || Premiere::est(demande))
      *objet = static_cast<typename Premiere::Type*>(this);
    else
      (void)((Autres::est(demande) && (*objet = static_cast<typename Autres::Type*>(this))) || ...);
    if (!*objet)
      return E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member no longer exists after the delete, yet the
    // method still has to return it.
    const ULONG restant = --m_references;
    if (restant == 0)
      delete this;
    return restant;
  }

 protected:
  ObjetCom() = default;
  // Virtual, so that the delete in Release runs the derived destructor, and protected, so that
  // outside code has to go through Release.
  virtual ~ObjetCom() = default;

 private:
  // Starts at 1: whoever writes new already owns a reference and owes one Release, without a first
  // AddRef.
  std::atomic<ULONG> m_references{1};
};

// Un objet COM de rappel : `Invoke` appelle une fonction de la coquille.
template <typename Interface, const IID& iid, typename... Arguments>
class Rappel final : public ObjetCom<Expose<Interface, iid>> {
 public:
  using Fonction = std::function<HRESULT(Arguments...)>;
  // The caller receives the single initial reference. The constructor is private because Release
  // deletes the object, which must therefore live on the heap.
  static Interface* creer(Fonction fonction) { return new Rappel(std::move(fonction)); }

  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return m_fonction(arguments...);
  }

 private:
  explicit Rappel(Fonction fonction) : m_fonction(std::move(fonction)) {}
  ~Rappel() override = default;
  Fonction m_fonction;
};

// Passe un rappel neuf à une méthode qui en prend une référence, puis rend la nôtre.
template <typename Interface, const IID& iid, typename... Arguments, typename Appel>
HRESULT avec_rappel(typename Rappel<Interface, iid, Arguments...>::Fonction fonction,
                    Appel&& appel) {
  // Example of the count: 1 after creation, 2 if the method keeps the callback, 1 after our
  // Release. If the method fails without keeping it, our Release brings the count to 0 and
  // destroys the function with its captures.
  Interface* rappel = Rappel<Interface, iid, Arguments...>::creer(std::move(fonction));
  // The call runs right here, before this function returns, so its lambda may capture locals by
  // reference. The callback itself can run much later and must not.
  const HRESULT resultat = std::forward<Appel>(appel)(rappel);
  rappel->Release();
  return resultat;
}

// L'enregistrement du schéma de l'origine : sûr (comme https), avec une autorité, et
// accessible à la seule origine du launcher.
class EnregistrementDuSchema final
    : public ObjetCom<Expose<ICoreWebView2CustomSchemeRegistration,
                             IID_ICoreWebView2CustomSchemeRegistration>> {
 public:
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* nom) override { return copier(L"brisel", nom); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* sur) override {
    *sur = TRUE;
    return S_OK;
  }
  // The registration is fixed: the setters of this class accept a value and drop it, and the
  // getters keep giving the same answers.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // Returns an array of one string. The array and the string are separate CoTaskMemAlloc blocks,
  // because the receiver frees both with CoTaskMemFree.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* nombre, LPWSTR** origines) override {
    *origines = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!*origines)
      return E_OUTOFMEMORY;
    *nombre = 1;
    return copier(L"brisel://app", *origines);
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* autorite) override {
    *autorite = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

  // Gives the caller its own copy, since COM frees returned strings with CoTaskMemFree and a
  // literal cannot be freed.
  static HRESULT copier(const wchar_t* texte, LPWSTR* sortie) {
    // The added 1 is the final null. For "brisel", 6 characters plus 1, at 2 bytes each on
    // Windows, make 14 bytes.
    const size_t octets = (wcslen(texte) + 1) * sizeof(wchar_t);
    *sortie = static_cast<LPWSTR>(CoTaskMemAlloc(octets));
    if (!*sortie)
      return E_OUTOFMEMORY;
    memcpy(*sortie, texte, octets);
    return S_OK;
  }

 private:
  ~EnregistrementDuSchema() override = default;
};

// Les options de l'environnement : aucune, sinon l'enregistrement du schéma de l'origine.
class OptionsDeLEnvironnement final
    : public ObjetCom<
          Expose<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions>,
          Expose<ICoreWebView2EnvironmentOptions4, IID_ICoreWebView2EnvironmentOptions4>> {
 public:
  // The registration is born with one reference, which this object holds until its destructor.
  OptionsDeLEnvironnement() : m_schema(new EnregistrementDuSchema) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* valeur) override {
    return EnregistrementDuSchema::copier(L"", valeur);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* valeur) override {
    return EnregistrementDuSchema::copier(L"fr-FR", valeur);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* valeur) override {
    return EnregistrementDuSchema::copier(L"", valeur);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* valeur) override {
    *valeur = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }
  // Exposed by the second interface of this class; WebView2 finds it through QueryInterface on the
  // options pointer. Without it the custom scheme would stay unknown to the engine.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* nombre, ICoreWebView2CustomSchemeRegistration*** enregistrements) override {
    *enregistrements = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*enregistrements)
      return E_OUTOFMEMORY;
    // The array handed out owns a reference to its element, which the receiver releases. Without
    // this AddRef that release would use up the one held by m_schema.
    m_schema->AddRef();
    (*enregistrements)[0] = m_schema;
    *nombre = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  ~OptionsDeLEnvironnement() override { m_schema->Release(); }
  EnregistrementDuSchema* m_schema;
};

// Le texte des en-têtes d'une réponse du schéma, au format que veut WebView2.
std::wstring en_tetes_de(const ReponseDeContenu& reponse) {
  // Lines are joined by CRLF with none after the last: a type text/html and one header A of value
  // b give "Content-Type: text/html", CRLF, "A: b".
  std::string texte = "Content-Type: " + std::string(reponse.type);
  for (const auto& en_tete : reponse.en_tetes)
    texte += "\r\n" + std::string(en_tete.nom) + ": " + en_tete.valeur;
  return utf16_depuis_utf8(texte).value_or(L"");
}

}  // namespace

CoquilleWebView2::CoquilleWebView2(Configuration configuration, Executeur executeur,
                                   Observateur observateur)
    : Coquille(std::move(configuration), std::move(executeur), std::move(observateur)) {}

// Releases in the reverse order of acquisition. Each pointer may still be null, when creation
// stopped before its callback.
CoquilleWebView2::~CoquilleWebView2() {
  if (m_vue)
    m_vue->Release();
  if (m_controleur)
    m_controleur->Release();
  if (m_environnement)
    m_environnement->Release();
}

// The order matters: COM before any WebView2 call, the engine check before any window appears, and
// DPI awareness before the window is created.
std::expected<std::unique_ptr<CoquilleWebView2>, std::string> CoquilleWebView2::creer(
    Configuration configuration, Executeur executeur, Observateur observateur) {
  // WebView2 needs a single-threaded apartment whose thread pumps messages. A thread already
  // initialised this way returns S_FALSE, which FAILED lets through; one initialised in the other
  // mode is refused.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return std::unexpected("COM n'a pas pu être initialisé");
  // Sans moteur installé, rien ne peut s'afficher : la cause est dite, sans fenêtre vide.
  TexteCom version;
  // The null argument makes the loader look for the installed runtime instead of a fixed folder.
  if (FAILED(GetAvailableCoreWebView2BrowserVersionString(nullptr, version.adresse())) ||
      version.utf8().empty())
    return std::unexpected(
        "le moteur WebView2 de Microsoft n'est pas installé sur ce système ; installez le "
        "« Microsoft Edge WebView2 Runtime » puis relancez le launcher");
  // Must precede the first window. Otherwise Windows could report scaled coordinates and 96 points
  // per inch, and the conversions between logical and physical pixels would be wrong.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The object gets its final address here, because construire gives that address to the window.
  // Moving the unique_ptr afterwards moves only the pointer.
  std::unique_ptr<CoquilleWebView2> coquille(
      new CoquilleWebView2(std::move(configuration), std::move(executeur), std::move(observateur)));
  if (auto construite = coquille->construire(); !construite)
    return std::unexpected(std::move(construite.error()));
  return coquille;
}

// The factory that hides the engine: callers receive the base type, and the error text passes
// through unchanged.
std::expected<std::unique_ptr<Coquille>, std::string> creer_coquille(Configuration configuration,
                                                                     Executeur executeur,
                                                                     Observateur observateur) {
  auto coquille = CoquilleWebView2::creer(std::move(configuration), std::move(executeur),
                                          std::move(observateur));
  if (!coquille)
    return std::unexpected(std::move(coquille.error()));
  return std::unique_ptr<Coquille>(std::move(*coquille));
}

// Builds the window while hidden, sizes it, starts the creation of the view and only then shows
// it, so that the user does not see it jump to its final place.
std::expected<void, std::string> CoquilleWebView2::construire() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW classe{};
  classe.cbSize = sizeof(classe);
  classe.style = CS_HREDRAW | CS_VREDRAW;
  classe.lpfnWndProc = &CoquilleWebView2::procedure;
  classe.hInstance = instance;
  classe.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  classe.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  classe.hbrBackground = CreateSolidBrush(fond_de_la_page);
  classe.lpszClassName = classe_de_fenetre;
  if (!RegisterClassExW(&classe))
    return std::unexpected("la classe de la fenêtre n'a pas pu être enregistrée");
  const auto titre = utf16_depuis_utf8(identite::produit).value_or(L"Brisel");
  // The last argument, this, comes back in WM_NCCREATE, where procedure stores it. Messages arrive
  // before this call returns, so m_fenetre may already be set by procedure. WS_CLIPCHILDREN keeps
  // the background from being painted over the child windows of the view.
  m_fenetre = CreateWindowExW(WS_EX_APPWINDOW, classe_de_fenetre, titre.c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                              fenetre::largeur_initiale, fenetre::hauteur_initiale, nullptr,
                              nullptr, instance, this);
  if (!m_fenetre)
    return std::unexpected("la fenêtre n'a pas pu être créée");
  ajuster_au_moniteur();
  // Success means only that the creation has started; later failures are reported as a fall of the
  // page.
  if (auto vue = creer_la_vue(); !vue)
    return vue;
  // The controller callback needs the message loop, so the view is normally still missing here and
  // this call only records the request.
  charger_la_page_impl();
  ShowWindow(m_fenetre, SW_SHOWNORMAL);
  return {};
}

// Avant la première apparition, sur le moniteur du pointeur : la taille retenue pour ce
// moniteur, centrée dans sa zone de travail. Sans informations du moniteur, la taille de
// création reste.
void CoquilleWebView2::ajuster_au_moniteur() {
  POINT pointeur{};
  GetCursorPos(&pointeur);
  HMONITOR moniteur = MonitorFromPoint(pointeur, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO informations{};
  informations.cbSize = sizeof(informations);
  if (!GetMonitorInfoW(moniteur, &informations))
    return;
  const RECT zone = informations.rcWork;
  // L'échelle de ce moniteur-là, pas celle du moniteur où la fenêtre a été créée.
  UINT points_x = 96;
  UINT points_y = 96;
  // Only the horizontal value is used below. If the monitor does not answer, the scale of the
  // window itself replaces it.
  if (FAILED(GetDpiForMonitor(moniteur, MDT_EFFECTIVE_DPI, &points_x, &points_y)))
    points_x = GetDpiForWindow(m_fenetre);
  // 96 points per inch is scale 1, so 144 gives 1.5.
  const double echelle = points_x / 96.0;
  const auto taille = fenetre::ajuster_au_moniteur({static_cast<double>(zone.right - zone.left),
                                                    static_cast<double>(zone.bottom - zone.top),
                                                    echelle > 0 ? echelle : 1.0});
  // Sans réduction, la taille initiale, en pixels logiques comme toutes les tailles de la
  // fenêtre : Win32 les veut physiques.
  // Bornée par la zone de travail, comme le minimum (WM_GETMINMAXINFO).
  const fenetre::Taille travail{static_cast<int>((zone.right - zone.left) / echelle),
                                static_cast<int>((zone.bottom - zone.top) / echelle)};
  // At scale 1.5, a work area of 1920 by 1040 physical pixels is 1280 by 693 logical ones, the
  // fraction being cut. When no adjusted size comes back, the initial size goes through the same
  // bound.
  const fenetre::Taille retenue = fenetre::borner_a_la_zone(
      taille.value_or(fenetre::Taille{fenetre::largeur_initiale, fenetre::hauteur_initiale}),
      travail);
  // Back to physical pixels: 1000 logical pixels at scale 1.5 are 1500.
  const int largeur = static_cast<int>(retenue.largeur * echelle);
  const int hauteur = static_cast<int>(retenue.hauteur * echelle);
  // Starting from zone.left and zone.top keeps the centring right on monitors whose origin is not
  // 0. SWP_FRAMECHANGED sends WM_NCCALCSIZE with a nonzero w, the form in which traiter removes
  // the frame; at creation it arrives with w at zero.
  SetWindowPos(m_fenetre, nullptr, zone.left + (zone.right - zone.left - largeur) / 2,
               zone.top + (zone.bottom - zone.top - hauteur) / 2, largeur, hauteur,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

// Chains two asynchronous steps, environment then controller. The return value covers only the
// launch of the first; the callbacks report their own failures through noter_la_chute_de_la_page.
std::expected<void, std::string> CoquilleWebView2::creer_la_vue() {
  // Les données de la vue (caches du moteur) vont dans le dossier local de l'utilisateur,
  // jamais à côté du programme installé.
  auto locales = plateforme::dossier_donnees_locales();
  if (!locales)
    return std::unexpected("le dossier des données locales est introuvable : " + locales.error());
  const std::wstring donnees = (*locales / identite::produit / L"WebView2").wstring();
  // Born with one reference, ours, released below once the call has taken what it needs.
  auto* options = new OptionsDeLEnvironnement;
  const HRESULT resultat =
      avec_rappel<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                  IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                  ICoreWebView2Environment*>(
          [this](HRESULT code, ICoreWebView2Environment* environnement) -> HRESULT {
            if (FAILED(code) || !environnement) {
              noter_la_chute_de_la_page("le moteur WebView2 n'a pas pu démarrer");
              // The failure has already been reported to the base class, so the callback itself
              // succeeds.
              return S_OK;
            }
            // The argument is only lent for the duration of the callback; keeping it in the member
            // takes a reference, which the destructor gives back.
            environnement->AddRef();
            m_environnement = environnement;
            return avec_rappel<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                               HRESULT, ICoreWebView2Controller*>(
                [this](HRESULT code_vue, ICoreWebView2Controller* controleur) -> HRESULT {
                  if (FAILED(code_vue) || !controleur) {
                    noter_la_chute_de_la_page("la vue WebView2 n'a pas pu être créée");
                    return S_OK;
                  }
                  brancher_la_vue(controleur);
                  return S_OK;
                },
                [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* rappel) {
                  return environnement->CreateCoreWebView2Controller(m_fenetre, rappel);
                });
          },
          [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* rappel) {
            return CreateCoreWebView2EnvironmentWithOptions(
                nullptr, donnees.c_str(), static_cast<ICoreWebView2EnvironmentOptions*>(options),
                rappel);
          });
  options->Release();
  // An immediate refusal by the loader; in that case no callback is expected to bring a view
  // later.
  if (FAILED(resultat))
    return std::unexpected("le moteur WebView2 n'a pas pu démarrer");
  return {};
}

// Finishes the view in an order that counts: settings, bounds, bridge script and handlers first,
// the page load last, so that the first document already has its bridge, its scheme and its
// navigation rule.
void CoquilleWebView2::brancher_la_vue(ICoreWebView2Controller* controleur) {
  // As with the environment, the controller is lent to the callback and needs a reference to
  // outlive it.
  controleur->AddRef();
  m_controleur = controleur;
  // The getter returns a pointer that already carries a reference, so no AddRef follows.
  if (FAILED(controleur->get_CoreWebView2(&m_vue)) || !m_vue) {
    noter_la_chute_de_la_page("la vue WebView2 n'a pas pu être créée");
    return;
  }
  // An optional interface that older engines do not expose; without it the view just keeps its
  // default background.
  ICoreWebView2Controller2* controleur2 = nullptr;
  if (SUCCEEDED(controleur->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(&controleur2)))) {
    // The first number is the opacity, then the same red, green and blue as fond_de_la_page. The
    // two must change together, or a flash of another colour shows before the first drawing.
    controleur2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 14, 11, 9});
    controleur2->Release();
  }
  ICoreWebView2Settings* reglages = nullptr;
  if (SUCCEEDED(m_vue->get_Settings(&reglages))) {
    reglages->put_AreDevToolsEnabled(FALSE);
    reglages->put_AreDefaultContextMenusEnabled(FALSE);
    reglages->put_IsStatusBarEnabled(FALSE);
    reglages->put_IsZoomControlEnabled(FALSE);
    // Silences alert, confirm and prompt, so the page cannot open the engine's own dialogs.
    reglages->put_AreDefaultScriptDialogsEnabled(FALSE);
    reglages->Release();
  }
  // Any WM_SIZE received before the controller existed had no effect on the view, so the bounds
  // are set now.
  poser_les_bornes();

  // The script applies only to documents created after its registration, hence its place before
  // the load at the end.
  const auto pont = utf16_depuis_utf8(script_du_pont(transport_webview2)).value_or(L"");
  m_vue->AddScriptToExecuteOnDocumentCreated(pont.c_str(), nullptr);

  // Le schéma de l'origine : chaque adresse brisel://app/ reçoit la réponse préparée par le
  // coeur de la coquille, la politique de sécurité parmi ses en-têtes.
  m_vue->AddWebResourceRequestedFilter(L"brisel://app/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // Each registration below overwrites this same token. That is enough because no handler is
  // removed one by one; they last as long as the view.
  EventRegistrationToken jeton{};
  avec_rappel<ICoreWebView2WebResourceRequestedEventHandler,
              IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) -> HRESULT {
        ICoreWebView2WebResourceRequest* requete = nullptr;
        if (FAILED(arguments->get_Request(&requete)))
          return S_OK;
        TexteCom adresse;
        requete->get_Uri(adresse.adresse());
        requete->Release();
        // The base class chooses status, headers and body from the address alone; this handler
        // only translates them into WebView2 objects.
        const ReponseDeContenu reponse = servir(adresse.utf8());
        // The stream takes its own copy of the bytes, so it does not depend on the local response.
        IStream* corps = SHCreateMemStream(reinterpret_cast<const BYTE*>(reponse.corps.data()),
                                           static_cast<UINT>(reponse.corps.size()));
        const auto raison = utf16_depuis_utf8(reponse.raison).value_or(L"");
        const auto en_tetes = en_tetes_de(reponse);
        ICoreWebView2WebResourceResponse* sortie = nullptr;
        if (SUCCEEDED(m_environnement->CreateWebResourceResponse(
                corps, reponse.statut, raison.c_str(), en_tetes.c_str(), &sortie))) {
          // The event arguments take their own reference, so ours can be released at once.
          arguments->put_Response(sortie);
          sortie->Release();
        }
        // SHCreateMemStream returns null on failure, hence the test.
        if (corps)
          corps->Release();
        return S_OK;
      },
      [&](auto* rappel) { return m_vue->add_WebResourceRequested(rappel, &jeton); });

  // Les messages du pont : {numero, texte}, la réponse renvoyée avec le même numéro.
  avec_rappel<ICoreWebView2WebMessageReceivedEventHandler,
              IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* arguments) -> HRESULT {
        // The address of the document that sent the message, passed to recevoir with the text.
        TexteCom source;
        arguments->get_Source(source.adresse());
        TexteCom json;
        arguments->get_WebMessageAsJson(json.adresse());
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and is dropped by the next test.
        const Json message = Json::parse(json.utf8(), nullptr, false);
        // Without a whole number no answer could be matched to a waiting promise, so the message
        // is ignored.
        if (!message.is_object() || !message.contains("numero") ||
            !message["numero"].is_number_integer())
          return S_OK;
        const auto numero = message["numero"].get<std::int64_t>();
        // A missing or non-text field does not stop the message: recevoir still gets it, as
        // nullopt, along with the means to answer.
        std::optional<std::string> texte;
        if (message.contains("texte") && message["texte"].is_string())
          texte = message["texte"].get<std::string>();
        ICoreWebView2* vue = m_vue;
        // The answer may come after this handler has returned. The reference keeps the view alive
        // until then, and the callback releases it, which assumes the callback runs exactly once.
        vue->AddRef();
        recevoir(source.utf8(), texte ? std::optional<std::string_view>(*texte) : std::nullopt,
                 [vue, numero](const std::string& enveloppe) {
                   // The envelope is JSON text carried as a string: message 3 gets numero 3 and
                   // reponse holding the text, which the page finds in its map under 3.
                   const Json retour{{"numero", numero}, {"reponse", enveloppe}};
                   const auto texte_retour = utf16_depuis_utf8(retour.dump()).value_or(L"");
                   // WebView2 objects belong to the thread that created them, so this callback
                   // must run on the main thread.
                   vue->PostWebMessageAsJson(texte_retour.c_str());
                   vue->Release();
                 });
        return S_OK;
      },
      [&](auto* rappel) { return m_vue->add_WebMessageReceived(rappel, &jeton); });

  avec_rappel<ICoreWebView2NavigationStartingEventHandler,
              IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) -> HRESULT {
        TexteCom adresse;
        arguments->get_Uri(adresse.adresse());
        // The false says that the address targets the view itself; the new window handler below
        // passes true.
        if (!accepter_la_navigation(adresse.utf8(), false))
          arguments->put_Cancel(TRUE);
        return S_OK;
      },
      [&](auto* rappel) { return m_vue->add_NavigationStarting(rappel, &jeton); });

  // Jamais de nouvelle fenêtre ; la coquille dit à l'observateur ce qui a été refusé.
  avec_rappel<ICoreWebView2NewWindowRequestedEventHandler,
              IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) -> HRESULT {
        TexteCom adresse;
        arguments->get_Uri(adresse.adresse());
        (void)accepter_la_navigation(adresse.utf8(), true);
        // Marked as handled with no window supplied, the request ends there and the engine opens
        // no window of its own.
        arguments->put_Handled(TRUE);
        return S_OK;
      },
      [&](auto* rappel) { return m_vue->add_NewWindowRequested(rappel, &jeton); });

  avec_rappel<ICoreWebView2NavigationCompletedEventHandler,
              IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationCompletedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* arguments) -> HRESULT {
        // The initial FALSE makes an unreadable result count as a failure. A failed or cancelled
        // navigation is not announced as a loaded page.
        BOOL reussie = FALSE;
        arguments->get_IsSuccess(&reussie);
        if (reussie)
          noter_la_page_chargee();
        return S_OK;
      },
      [&](auto* rappel) { return m_vue->add_NavigationCompleted(rappel, &jeton); });

  avec_rappel<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* arguments) -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND genre{};
        arguments->get_ProcessFailedKind(&genre);
        // Only the exit of the browser process has its own text; every other kind is reported as a
        // stop of the page process.
        noter_la_chute_de_la_page(genre == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                      ? "le processus du moteur WebView2 s'est arrêté"
                                      : "le processus de la page s'est arrêté");
        return S_OK;
      },
      [&](auto* rappel) { return m_vue->add_ProcessFailed(rappel, &jeton); });

  // Replays the load asked for while the view was missing; charger_la_page_impl clears the flag.
  if (m_page_demandee)
    charger_la_page_impl();
}

// La vue couvre la zone cliente, moins les bords qui redimensionnent quand la fenêtre n'est
// pas agrandie : la fenêtre elle-même y reçoit le pointeur.
void CoquilleWebView2::poser_les_bornes() {
  // Window messages such as WM_SIZE can arrive before the controller exists.
  if (!m_controleur)
    return;
  RECT bornes{};
  GetClientRect(m_fenetre, &bornes);
  if (!IsZoomed(m_fenetre)) {
    // 6 pixels at 96 points per inch become 9 at 144. toucher_le_bord uses the same formula; if
    // they differed, part of the edge would be covered by the view or left dead.
    const int bord = MulDiv(epaisseur_des_bords, static_cast<int>(GetDpiForWindow(m_fenetre)), 96);
    // Negative amounts shrink the rectangle on each side: with an edge of 9, a 1200 by 800 area
    // leaves 1182 by 782.
    InflateRect(&bornes, -bord, -bord);
  }
  m_controleur->put_Bounds(bornes);
}

// A static function cannot carry an object, so the pointer given to CreateWindowExW is stored in
// the window and read back for each message.
LRESULT CALLBACK CoquilleWebView2::procedure(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(fenetre, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* coquille = reinterpret_cast<CoquilleWebView2*>(GetWindowLongPtrW(fenetre, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is attached
  // yet; the system handles those.
  if (!coquille)
    return DefWindowProcW(fenetre, message, w, l);
  // During CreateWindowExW the member is still null, though traiter and its helpers already use
  // it.
  if (!coquille->m_fenetre)
    coquille->m_fenetre = fenetre;
  return coquille->traiter(message, w, l);
}

// Tells the system which edge or corner lies under the pointer, which gives a window without a
// frame its resizing. A maximised window has no such edges.
LRESULT CoquilleWebView2::toucher_le_bord(LPARAM l) const {
  if (IsZoomed(m_fenetre))
    return HTCLIENT;
  RECT fenetre{};
  GetWindowRect(m_fenetre, &fenetre);
  const int bord = MulDiv(epaisseur_des_bords, static_cast<int>(GetDpiForWindow(m_fenetre)), 96);
  // Screen coordinates, negative on a monitor left of or above the main one. These macros keep the
  // sign, which LOWORD would lose.
  const int x = GET_X_LPARAM(l);
  const int y = GET_Y_LPARAM(l);
  const bool gauche = x < fenetre.left + bord;
  // The right side of the rectangle is exclusive: with right at 1000 and an edge of 6, x from 994
  // to 999 matches.
  const bool droite = x >= fenetre.right - bord;
  const bool haut = y < fenetre.top + bord;
  const bool bas = y >= fenetre.bottom - bord;
  // Corners are tested before sides, since a point in a corner also satisfies two side tests.
  if (haut && gauche)
    return HTTOPLEFT;
  if (haut && droite)
    return HTTOPRIGHT;
  if (bas && gauche)
    return HTBOTTOMLEFT;
  if (bas && droite)
    return HTBOTTOMRIGHT;
  if (haut)
    return HTTOP;
  if (bas)
    return HTBOTTOM;
  if (gauche)
    return HTLEFT;
  if (droite)
    return HTRIGHT;
  return HTCLIENT;
}

LRESULT CoquilleWebView2::traiter(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_NCCALCSIZE:
      // Aucun cadre du système : la zone cliente prend toute la fenêtre ; agrandie, elle
      // s'en tient à la zone de travail du moniteur (la barre des tâches reste visible).
      if (w) {
        // On entry the first rectangle is the proposed window. Leaving it as it is and returning 0
        // makes the client area equal to the window, with no title bar or border.
        auto* calcul = reinterpret_cast<NCCALCSIZE_PARAMS*>(l);
        if (IsZoomed(m_fenetre)) {
          MONITORINFO informations{};
          informations.cbSize = sizeof(informations);
          if (GetMonitorInfoW(MonitorFromWindow(m_fenetre, MONITOR_DEFAULTTONEAREST),
                              &informations))
            calcul->rgrc[0] = informations.rcWork;
        }
        return 0;
      }
      // With w at zero there is no NCCALCSIZE_PARAMS to change, so the system's handling applies.
      break;
    case WM_NCHITTEST:
      return toucher_le_bord(l);
    case WM_GETMINMAXINFO: {
      auto* limites = reinterpret_cast<MINMAXINFO*>(l);
      const int points = static_cast<int>(GetDpiForWindow(m_fenetre));
      // Le minimum cède devant la zone de travail du moniteur de la fenêtre : sur un petit
      // écran, la fenêtre entière (et la garde de « Jouer ») reste visible.
      fenetre::Taille zone{};
      MONITORINFO informations{};
      informations.cbSize = sizeof(informations);
      // The test on points guards the division by points in MulDiv just below. If it fails, zone
      // keeps its initial value.
      if (points > 0 &&
          GetMonitorInfoW(MonitorFromWindow(m_fenetre, MONITOR_DEFAULTTONEAREST), &informations)) {
        // Logical pixels, the unit of the fenetre functions: 1920 physical pixels at 144 points
        // per inch give 1280.
        zone = {MulDiv(informations.rcWork.right - informations.rcWork.left, 96, points),
                MulDiv(informations.rcWork.bottom - informations.rcWork.top, 96, points)};
      }
      const fenetre::Taille minimum = fenetre::minimum_dans_la_zone(zone);
      // The reverse conversion, since Windows expects physical pixels here: 900 logical pixels at
      // 144 give 1350.
      limites->ptMinTrackSize.x = MulDiv(minimum.largeur, points, 96);
      limites->ptMinTrackSize.y = MulDiv(minimum.hauteur, points, 96);
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows proposes a rectangle already scaled for the new monitor. Taking it exactly keeps
      // the window under the pointer during a drag and avoids going back and forth between two
      // scales.
      const auto* proposee = reinterpret_cast<const RECT*>(l);
      SetWindowPos(m_fenetre, nullptr, proposee->left, proposee->top,
                   proposee->right - proposee->left, proposee->bottom - proposee->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      poser_les_bornes();
      signaler_redimensionnement();
      return 0;
    case WM_MOVE:
      // The view cannot see its parent move; without this notice its own popups could open at the
      // old position.
      if (m_controleur)
        m_controleur->NotifyParentWindowPositionChanged();
      return 0;
    case message_de_reveil:
      vider_la_file();
      return 0;
    case WM_CLOSE:
      DestroyWindow(m_fenetre);
      return 0;
    case WM_DESTROY:
      // Closed while the parent window still exists; the destructor only releases the pointers
      // later.
      if (m_controleur)
        m_controleur->Close();
      // Puts WM_QUIT in the queue, which ends the loop of executer_impl.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_fenetre, message, w, l);
}

void CoquilleWebView2::executer_impl() {
  MSG message{};
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with > 0 leaves the loop in
  // both cases, where a plain truth test would go on after -1.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void CoquilleWebView2::reveiller_impl() {
  // PostMessageW can be called from any thread and returns without waiting. The message carries no
  // data: the work is in the queue that vider_la_file empties.
  PostMessageW(m_fenetre, message_de_reveil, 0, 0);
}

void CoquilleWebView2::executer_script_impl(const std::string& script) {
  // Before the view exists there is no page to receive the script, so it is dropped, not queued. A
  // script that cannot be converted to UTF-16 is dropped too.
  if (!m_vue)
    return;
  const auto texte = utf16_depuis_utf8(script);
  if (texte)
    m_vue->ExecuteScript(texte->c_str(), nullptr);
}

void CoquilleWebView2::charger_la_page_impl() {
  if (!m_vue) {
    m_page_demandee = true;
    return;
  }
  // Cleared before navigating, so that the request is not replayed a second time.
  m_page_demandee = false;
  const auto adresse = utf16_depuis_utf8(adresse_de_la_page).value_or(L"");
  m_vue->Navigate(adresse.c_str());
}

void CoquilleWebView2::minimiser_impl() {
  ShowWindow(m_fenetre, SW_MINIMIZE);
}

void CoquilleWebView2::agrandir_impl() {
  ShowWindow(m_fenetre, SW_MAXIMIZE);
}

void CoquilleWebView2::restaurer_impl() {
  ShowWindow(m_fenetre, SW_RESTORE);
}

bool CoquilleWebView2::est_agrandie_impl() const {
  return IsZoomed(m_fenetre) != FALSE;
}

void CoquilleWebView2::fermer_impl() {
  // Posted and not sent: the caller, possibly a callback of the view, returns before the window is
  // destroyed. The path is then the same as for a close asked by the system.
  PostMessageW(m_fenetre, WM_CLOSE, 0, 0);
}

void CoquilleWebView2::commencer_deplacement_impl() {
  // Le bouton principal, qui est le droit quand l'utilisateur a inversé les boutons.
  const int bouton = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  // The high bit means the button is down now. The page's request arrives with a delay; if the
  // button is already up, starting the move would leave the window stuck to the pointer.
  if (!(GetAsyncKeyState(bouton) & 0x8000))
    return;
  // The system's move loop takes the mouse capture itself, so any capture held by this thread is
  // given up first.
  ReleaseCapture();
  // Imitates a press on a title bar that this window lacks. The call returns only when the move
  // ends.
  SendMessageW(m_fenetre, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

// The title, the starting folder and the callback are held by the posted task, which runs after
// this method has returned. Each path of the task calls fini once, after releasing the dialog if
// there is one.
void CoquilleWebView2::choisir_dossier_impl(const std::string& titre,
                                            const std::filesystem::path& depart,
                                            std::function<void(ChoixDeDossier)> fini) {
  // Le dialogue a sa propre boucle : il s'ouvre hors du rappel du message qui le demande.
  poster([this, titre, depart, fini = std::move(fini)]() {
    IFileOpenDialog* dialogue = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialogue)))) {
      fini(std::unexpected("le dialogue de choix de dossier n'a pas pu s'ouvrir"));
      return;
    }
    FILEOPENDIALOGOPTIONS options{};
    // The current options are read first so that ours are added to the defaults instead of
    // replacing them.
    dialogue->GetOptions(&options);
    dialogue->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (const auto titre16 = utf16_depuis_utf8(titre))
      dialogue->SetTitle(titre16->c_str());
    // Le dialogue s'ouvre dans le dossier du jeu (ou son plus proche parent qui existe).
    IShellItem* dossier = nullptr;
    // A starting folder that is empty or cannot be resolved is not an error: the dialog then opens
    // where the system chooses.
    if (!depart.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(depart.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&dossier)))) {
      dialogue->SetFolder(dossier);
      dossier->Release();
    }
    const HRESULT resultat = dialogue->Show(m_fenetre);
    // Cancelling is a normal outcome: an empty optional inside a success, distinct from the error
    // text used for a real failure.
    if (resultat == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
      dialogue->Release();
      fini(std::optional<std::string>{});
      return;
    }
    IShellItem* element = nullptr;
    TexteCom chemin;
    // The tests stop at the first failure, so element is read only after GetResult succeeded. It
    // can still be set when the path cannot be obtained, hence the test before its release.
    if (FAILED(resultat) || FAILED(dialogue->GetResult(&element)) ||
        FAILED(element->GetDisplayName(SIGDN_FILESYSPATH, chemin.adresse()))) {
      if (element)
        element->Release();
      dialogue->Release();
      fini(std::unexpected("le dossier choisi n'a pas pu être lu"));
      return;
    }
    element->Release();
    dialogue->Release();
    fini(std::optional<std::string>(chemin.utf8()));
  });
}

std::expected<void, std::string> CoquilleWebView2::ouvrir_adresse_impl(const std::string& adresse) {
  const auto adresse16 = utf16_depuis_utf8(adresse);
  if (!adresse16)
    return std::unexpected(adresse16.error());
  const auto resultat = reinterpret_cast<INT_PTR>(
      ShellExecuteW(m_fenetre, L"open", adresse16->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number disguised as a handle: values above 32 mean success, the others
  // are error codes.
  if (resultat <= 32)
    return std::unexpected("le navigateur par défaut n'a pas pu être ouvert");
  return {};
}

}  // namespace brisel::coquille
