/*
 * The library's C interface: the point record, the one global, the value
 * operations and the host entry points.
 *
 * Every name here has C linkage, so `nm -D libinhompp.so` (or inhompp.so)
 * shows it unmangled.  The entry points follow R's `.C` convention: they
 * return nothing and take only pointers to int or double vectors, a scalar
 * being a vector of length 1.
 */
#ifndef INHOMPP_KLOCNON_H
#define INHOMPP_KLOCNON_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct point {
    double x;           /* east-west coordinate, measured against sideEW */
    double y;           /* north-south coordinate, read by the intensity model */
    int number;         /* in a list node: index of the neighbour in its pattern */
    struct point* next; /* in a list node: next node of the same list */
} Point;
typedef Point* Pointptr;

/* Number of table rows that init() clears; zero at load, never written by
 * the library. */
extern int max_no_point;

/* ---- points, intensity and the neighbour table ---------------------- */
double distance(Point x1, Point x2);
double min(double a1, double a2);
double max(double a1, double a2);
double lm(Point p, double* par, int no, int parametric);
Pointptr palloc(void);
void insert(int i, int j, Pointptr* nearest, int interval_no, Pointptr point);
void init(Pointptr* nearest);
void empty_nearest(Pointptr* nearest, int ant_pkt);
/* `delete` is a C++ keyword: the function has another C++ name and the
 * symbol name `delete`. */
void delete_record(Pointptr p) __asm__("delete");
void nearest_print(Pointptr* nearest, int ant_pkt);
double summe_log(int N);

/* ---- edge corrections ------------------------------------------------ */
double edge(Point x, Point y, int correctype, double sideEW, double sideNS);
double transinv_edgecorrection_rectangle(Point p1, Point p2, double sideEW, double sideNS);
double transinv_edgecorrection_spruce(Point p1, Point p2);
double ripley_edgecorrection(Point p1, Point p2, double sideEW, double sideNS);
double k1(double d1, double d2, double dist);
double k2(double d1, double d2, double dist);
double transinv_edgecorrection(Point p1, Point p2);
double transinv_edgecorrection_whale(Point p1, Point p2);
double transinv_edgecorrection_weed(Point p1, Point p2);

/* ---- K-function estimators ------------------------------------------- */
double neighbours2(int i, int interval_no, Pointptr* nearest, Point* points, double* lm_estimate,
                   int correctype, double sideEW, double sideNS);
double neighbours2_cross(int i, int interval_no, Pointptr* nearest, Point* pointsi,
                         double* lm_estimatei, double* lm_estimatej, int correctype, double sideEW,
                         double sideNS);

void Ktrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
            int* parametric);
void Ktrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                  int* parametric);
void dKtrans_dbeta(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
                   double* K_estimatedat, int* correctype, double* sideEW, double* sideNS,
                   int* parametric, double* z, int* p);

/* ---- smoothing kernels and pair-correlation estimators --------------- */
double uniform(double t, double h);
double epker(double t, double h);
double kernel(double r, double d, double bw, int adaptive, int type);
double edge_zero_correction(double t, double bw);

void gtrans(int* ant_pkt_dat, double* pointsx, double* pointsy, double* par, double* max_t,
            double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
            double* sideNS, int* parametric, int* adaptive, int* kerneltype);
void gtrans_cross(int* ant_pkt_dati, double* pointsxi, double* pointsyi, int* ant_pkt_datj,
                  double* pointsxj, double* pointsyj, double* pari, double* parj, double* max_t,
                  double* g_estimatedat, double* bandwidth, int* correctype, double* sideEW,
                  double* sideNS, int* parametric, int* adaptive, int* kerneltype);

/* ---- support sums ----------------------------------------------------- */
double dist2(int u, int v, double* pointsx, double* pointsy);
double innerkernel(double x, double y, double omega);
double gthomas(double x, double y, double omega, double kappa);
double glgcp(double x, double y, double alpha, double sigma2);

void kernelestimate(int* nopoints, double* z, int* p, double* pointsx, double* pointsy, double* bw,
                    double* asympcov);
void Vn22(double* inner, double* z, double* srulex, double* sruley, int* dimz2, int* dimsrule2,
          int* dimx, int* dimy, double* discrx, double* discry, double* R);
void Ginner(double* inner, double* xy, double* z, double* crulex, double* cruley, double* w,
            double* linpred, int* dimz2, int* dimcrule2, int* dimx, int* dimy, double* discrx,
            double* discry, double* R, double* omega);
void Ginner2(double* inner, double* z, double* srulex, double* sruley, int* dimz2, int* dimsrule2,
             int* dimx, int* dimy, double* discrx, double* discry, double* R, double* omega,
             double* kappa);

/* ---- correlation values ------------------------------------------------ */
double geodistc(double* x);
void corr(double* corr, double* IJ, double* bt, int* dim, int* corrno);

#ifdef __cplusplus
}
#endif

#endif
